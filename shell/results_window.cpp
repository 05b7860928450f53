#include "shell/results_window.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "interp/summary.h"
#include "platform/platform.h"
#include "shell/test_seams.h"

namespace {

constexpr const char* window_name = "Results";
// Plots side by side in a row, before the next row starts.
constexpr int plots_per_row = 3;

// Computed against test value for the codomain column of `f`, with the
// diagonal across the range of both.
QChartView* column_plot(const run_results& r, const column_figures& f) {
    const int h = f.column - 1;
    const size_t k = static_cast<size_t>(h - r.domain_count);
    auto* points = new QScatterSeries;
    points->setName("test examples");
    points->setMarkerSize(8);
    double low = 0, high = 1;
    bool first = true;
    for (const tested_example& ex : r.examples) {
        const double expected = shown_value(ex.values[h]), computed = shown_value(ex.computed[k]);
        points->append(expected, computed);
        low = first ? std::min(expected, computed) : std::min({low, expected, computed});
        high = first ? std::max(expected, computed) : std::max({high, expected, computed});
        first = false;
    }
    if (!(high > low)) high = low + 1;
    auto* diagonal = new QLineSeries;
    diagonal->setName("computed = test");
    diagonal->append(low, low);
    diagonal->append(high, high);

    auto* chart = new QChart;
    chart->setTitle(QString("column %1").arg(f.column));
    chart->addSeries(diagonal);
    chart->addSeries(points);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setTitleText("test value");
    y->setTitleText("computed value");
    const double margin = (high - low) * 0.05;
    for (QValueAxis* axis : {x, y}) {
        axis->setRange(low - margin, high + margin);
        axis->setTickCount(9);
        axis->applyNiceNumbers();
        axis->setLabelFormat("%g");
    }
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(420, 320);
    return view;
}

}  // namespace

results_window::results_window(const run_results& r, QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(window_name);
    setWindowTitle(window_name);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* plots = new QGridLayout;
    const std::vector<column_figures> figures = summarize(r);
    for (const column_figures& f : figures) {
        const int place = static_cast<int>(plots_.size());
        auto* column = new QVBoxLayout;
        const QString line = QString::fromStdString(summary_text(f));
        lines_ << line;
        auto* label = new QLabel(line);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(label);
        QChartView* plot = column_plot(r, f);
        plots_ << plot;
        column->addWidget(plot, 1);
        plots->addLayout(column, place / plots_per_row, place % plots_per_row);
    }
    layout->addLayout(plots, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save = new QPushButton("Save &Image...");
    connect(save, &QPushButton::clicked, this, &results_window::ask_and_save);
    buttons->addWidget(save);
    layout->addLayout(buttons);
}

bool results_window::save_image(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!grab().save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void results_window::ask_and_save() {
    QFileDialog dialog(this, "Save Image", "results.png", "PNG images (*.png)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("png");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (run_modal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    if (!save_image(path)) {
        std::string text = format_text("Cannot save %s ", path.toStdString().c_str());
        platform_message_box(this, text.c_str(), "zeRada", mb_icon::exclamation, mb_buttons::ok);
    }
}

results_window* open_results_window(QWidget* owner) {
    if (owner)
        for (results_window* earlier : owner->findChildren<results_window*>(window_name, Qt::FindDirectChildrenOnly))
            earlier->close();
    auto* window = new results_window(results, owner);
    window->show();
    return window;
}
