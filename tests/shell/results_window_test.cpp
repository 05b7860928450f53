// The Results window on a run of known figures, under the offscreen platform.
#include "shell/results_window.h"

#include <QFileDialog>
#include <QImage>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>

#include "tests/shell/shell_support.h"

namespace {

// Two domain columns, two codomain columns (3 and 4 levels), two examples.
run_results two_columns() {
    run_results r;
    r.domain_count = 2;
    r.column_count = 4;
    r.column_levels = {2, 2, 3, 4};
    r.vote_count = 1;
    r.tested = true;
    r.examples.push_back({{0, 1, 0.5, 3}, {0, 1, 1, 3}, {0.5, 2}, {1, 2}, {1, 0, 1, 0, 1}});
    r.examples.push_back({{1, 0, 1, 1}, {1, 0, 2, 1}, {0, 1}, {0, 1}, {0, 0, 0, 1, 0}});
    return r;
}

class results_window_test : public temp_dir_test {};

TEST_F(results_window_test, shows_every_codomain_column_with_its_summary_line_and_points) {
    results_window window(two_columns());
    EXPECT_EQ(window.windowTitle(), "Results");
    EXPECT_EQ(window.summary_lines().join('\n').toStdString(),
              "column 3: 1 of 2 test levels exact, mean level error 1.00, RMSE 0.707107\n"
              "column 4: 1 of 2 test levels exact, mean level error 0.50, RMSE 0.707107");
    ASSERT_EQ(window.plots().size(), 2);
    // Points are (test value, computed value); the diagonal comes first.
    auto* points = qobject_cast<QScatterSeries*>(window.plots()[1]->chart()->series().at(1));
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->points(), (QList<QPointF>{{3, 2}, {1, 1}}));
    EXPECT_FALSE(window.isModal());
}

TEST_F(results_window_test, saves_its_image_as_a_png) {
    results_window window(two_columns());
    window.resize(900, 420);
    window.show();
    ASSERT_TRUE(window.save_image(QString::fromStdString(path("results.png"))));
    QImage image(QString::fromStdString(path("results.png")), "PNG");
    EXPECT_FALSE(image.isNull());
    // The plots and their lines, without the button below them.
    const QWidget* sheet = window.findChild<QScrollArea*>()->widget();
    EXPECT_EQ(image.size(), sheet->size() * window.devicePixelRatio());
    const QPushButton* button = window.findChild<QPushButton*>();
    EXPECT_FALSE(sheet->isAncestorOf(button));
    // The Save Image button asks for the file.
    dialog_script dialogs;
    dialogs.actions.push_back([&](QDialog& d) {
        auto& files = dynamic_cast<QFileDialog&>(d);
        files.selectFile(QString::fromStdString(path("asked")));
        d.accept();
    });
    QPushButton* save = window.findChild<QPushButton*>();
    ASSERT_NE(save, nullptr);
    save->click();
    EXPECT_FALSE(QImage(QString::fromStdString(path("asked.png")), "PNG").isNull());

    // A file that cannot be written leaves nothing behind.
    EXPECT_FALSE(window.save_image(QString::fromStdString(path("no/such/dir/r.png"))));
    EXPECT_FALSE(exists("no"));
}

run_results columns(int codomain_columns) {
    run_results r = two_columns();
    r.column_count = 2 + codomain_columns;
    r.column_levels.resize(r.column_count, 4);
    for (tested_example& ex : r.examples) {
        ex.values.resize(r.column_count, 1);
        ex.levels.resize(r.column_count, 1);
        ex.computed.resize(codomain_columns, 1);
        ex.computed_levels.resize(codomain_columns, 1);
    }
    return r;
}

TEST_F(results_window_test, plots_stand_in_rows_as_wide_as_the_window_holds) {
    results_window window(columns(4));
    ASSERT_EQ(window.plots().size(), 4);
    struct row {
        int width;
        int per_row;
    };
    for (const row r : {row{2000, 4}, row{1000, 3}, row{700, 2}, row{320, 1}, row{100, 1}}) {
        window.arrange_for_width(r.width);
        EXPECT_EQ(window.plots_per_row(), r.per_row) << r.width;
    }
    // Resized, the window arranges them for its own width.
    window.resize(760, 500);
    window.show();
    EXPECT_EQ(window.plots_per_row(), 2);
}

TEST(results_placement, beside_the_owner_in_the_largest_free_part_of_the_screen) {
    const QRect screen(0, 0, 1280, 800);
    struct row {
        QRect owner;
        QSize wanted;
        QRect placed;
    };
    const row rows[] = {
        // The editor a quarter of the screen in: the right side, as high as wanted.
        {{320, 200, 640, 400}, {976, 630}, {960, 170, 320, 630}},
        // At the right edge: the left side.
        {{700, 0, 580, 800}, {976, 630}, {0, 0, 700, 630}},
        // Wide and low: below it.
        {{0, 0, 1280, 300}, {976, 630}, {0, 300, 976, 500}},
        // Room enough: all of the wanted size, level with the owner.
        {{0, 100, 300, 300}, {500, 400}, {300, 100, 500, 400}},
    };
    for (const row& r : rows) {
        const QRect placed = place_beside(r.owner, screen, r.wanted);
        EXPECT_EQ(placed, r.placed) << r.owner.x() << "," << r.owner.y();
        EXPECT_FALSE(placed.intersects(r.owner));
        EXPECT_TRUE(screen.contains(placed));
    }
}

TEST_F(results_window_test, opens_beside_its_owner_without_the_keyboard_and_closes_with_escape_and_ctrl_w) {
    QWidget owner;
    owner.setGeometry(200, 150, 400, 300);
    owner.show();
    owner.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &owner);
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        QPointer<results_window> window = open_results_window(&owner);
        QCoreApplication::processEvents();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &owner);
        EXPECT_FALSE(window->frameGeometry().intersects(owner.frameGeometry()));
        window->activateWindow();
        QCoreApplication::processEvents();
        QTest::keyClick(window.data(), key[0].key(), key[0].keyboardModifiers());
        QCoreApplication::processEvents();
        EXPECT_TRUE(!window || !window->isVisible()) << key.toString().toStdString();
    }
}

}  // namespace
