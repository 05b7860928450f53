// The Results window on a run of known figures, under the offscreen platform.
#include "shell/results_window.h"

#include <QFileDialog>
#include <QImage>
#include <QPushButton>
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
    EXPECT_EQ(image.size(), window.size() * window.devicePixelRatio());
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

}  // namespace
