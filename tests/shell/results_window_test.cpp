// The Results window on a run of known figures, under the offscreen platform.
#include "shell/results_window.h"

#include <QFileDialog>
#include <QImage>
#include <QLabel>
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

TEST(results_placement, beside_the_owner_in_the_largest_free_part_and_never_smaller_than_the_minimum) {
    const QRect screen(0, 0, 1280, 800), halved(0, 0, 640, 400);
    struct row {
        QRect screen;
        QRect owner;
        QSize wanted;
        QSize minimum;
        QRect placed;
    };
    const QSize plot(372, 400);
    const row rows[] = {
        // The editor a quarter of the screen in: the right side, as high as wanted.
        {screen, {320, 200, 640, 400}, {976, 630}, {}, {960, 170, 320, 630}},
        // At the right edge: the left side.
        {screen, {700, 0, 580, 800}, {976, 630}, {}, {0, 0, 700, 630}},
        // Wide and low: below it.
        {screen, {0, 0, 1280, 300}, {976, 630}, {}, {0, 300, 976, 500}},
        // Room enough: all of the wanted size, level with the owner.
        {screen, {0, 100, 300, 300}, {500, 400}, plot, {300, 100, 500, 400}},
        // No free part holds one plot: the part that holds most, the window
        // reaching over the owner's edge.
        {screen, {320, 200, 640, 400}, plot, plot, {908, 200, 372, 400}},
        {screen, {320, 200, 640, 400}, {744, 400}, plot, {320, 400, 744, 400}},
        // A part that holds the minimum comes before a larger one that does not.
        {screen, {0, 0, 900, 500}, {1200, 800}, plot, {900, 0, 380, 800}},
        // A screen of 640 x 400 (a scale factor of 2 on 1280 x 800).
        {halved, {160, 100, 320, 200}, plot, plot, {268, 0, 372, 400}},
    };
    for (const row& r : rows) {
        const QRect placed = place_beside(r.owner, r.screen, r.wanted, r.minimum);
        EXPECT_EQ(placed, r.placed) << r.owner.x() << "," << r.owner.y() << " " << r.wanted.width();
        EXPECT_TRUE(r.screen.contains(placed));
        EXPECT_GE(placed.width(), r.minimum.width());
        EXPECT_GE(placed.height(), r.minimum.height());
    }
}

TEST_F(results_window_test, a_window_too_small_for_its_plots_scrolls_and_cuts_no_summary_line) {
    results_window window(two_columns());
    window.resize(150, 120);
    window.show();
    QCoreApplication::processEvents();
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    for (const QLabel* label : labels) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        EXPECT_GT(label->heightForWidth(label->width()), label->fontMetrics().height()) << "the line did not wrap";
    }
    EXPECT_GE(window.whole_plot_size().width(), 320);
    EXPECT_GE(window.whole_plot_size().height(), 280 + 2 * labels[0]->fontMetrics().height());
}

TEST_F(results_window_test, opens_beside_its_owner_without_the_keyboard_and_closes_with_escape_and_ctrl_w) {
    // Room for a whole plot beside the owner.
    QWidget owner;
    owner.setGeometry(20, 20, 300, 200);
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
        EXPECT_GE(window->width(), window->whole_plot_size().width());
        EXPECT_GE(window->height(), window->whole_plot_size().height());
        window->activateWindow();
        QCoreApplication::processEvents();
        QTest::keyClick(window.data(), key[0].key(), key[0].keyboardModifiers());
        QCoreApplication::processEvents();
        EXPECT_TRUE(!window || !window->isVisible()) << key.toString().toStdString();
    }
}

}  // namespace
