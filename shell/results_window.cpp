#include "shell/results_window.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QShortcut>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "interp/test/summary.h"
#include "platform/platform.h"
#include "shell/test_seams.h"

namespace {

// Serves as title and as object name; open_results_window finds an earlier window by it.
constexpr const char* window_name = "Results";
// A plot's smallest size, and the room a column (its line over its plot)
// takes in the grid.
constexpr int plot_width = 320, plot_height = 280;
constexpr int cell_width = plot_width + 12, cell_height = plot_height + 50;
// Plots side by side in a row at most, when the screen has room.
constexpr int preferred_per_row = 3;

// Computed against test value for the codomain column of `f`, with the
// diagonal across the range of both.
QChartView* column_plot(const run_results& r, const column_figures& f) {
    // f.column counts from 1 across domain and codomain together, while ex.computed is indexed
    // from the first codomain column. With 2 domain columns, column 3 is values[2] and
    // computed[0].
    const int h = f.column - 1;
    const size_t k = static_cast<size_t>(h - r.domain_count);
    auto* points = new QScatterSeries;
    points->setName("test examples");
    points->setMarkerSize(8);
    // The range 0 to 1 stands only when there are no examples; the first example replaces both
    // ends.
    double low = 0, high = 1;
    bool first = true;
    for (const tested_example& ex : r.examples) {
        const double expected = shown_value(ex.values[h]), computed = shown_value(ex.computed[k]);
        points->append(expected, computed);
        low = first ? std::min(expected, computed) : std::min({low, expected, computed});
        high = first ? std::max(expected, computed) : std::max({high, expected, computed});
        first = false;
    }
    // Equal values leave no range to draw: if every value is 5, the range becomes 5 to 6 before
    // the margin is added.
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
        // Five ticks leave room for every label at a plot's width; the labels
        // carry as many decimals as the step between ticks needs, so a tick
        // at zero reads "0" and not a rounding residue such as "-2.8e-17".
        axis->setTickCount(5);
        axis->applyNiceNumbers();
        // applyNiceNumbers may change the range and the tick count, so the step is read back from
        // the axis afterwards. A step of 0.2 has a logarithm near -0.7, floored to -1, which gives
        // one decimal; a step of 20 gives -1, clamped to 0.
        const double step = (axis->max() - axis->min()) / (axis->tickCount() - 1);
        const int decimals = step > 0 ? std::clamp(-static_cast<int>(std::floor(std::log10(step))), 0, 12) : 0;
        axis->setLabelFormat(QString("%.%1f").arg(decimals));
    }
    // A series can attach only to axes its chart already has, so both are added before the loop.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(plot_width, plot_height);
    return view;
}

}  // namespace

results_window::results_window(const run_results& r, QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(window_name);
    setWindowTitle(window_name);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    sheet_ = new QWidget;
    sheet_->setAutoFillBackground(true);
    grid_ = new QGridLayout(sheet_);
    for (const column_figures& f : summarize(r)) {
        auto* column = new QWidget;
        auto* in_column = new QVBoxLayout(column);
        in_column->setContentsMargins(0, 0, 0, 0);
        const QString line = QString::fromStdString(summary_text(f));
        lines_ << line;
        auto* label = new QLabel(line);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long line wraps within its plot's width.
        label->setWordWrap(true);
        label->setMinimumWidth(plot_width);
        label->setMaximumWidth(plot_width);
        // However small the window, the wrapped line keeps its height: the
        // sheet scrolls rather than cut it.
        label->setMinimumHeight(label->heightForWidth(plot_width));
        labels_ << label;
        in_column->addWidget(label);
        QChartView* plot = column_plot(r, f);
        plots_ << plot;
        in_column->addWidget(plot, 1);
        columns_ << column;
    }
    arrange_for_width(preferred_per_row * cell_width);
    scroll->setWidget(sheet_);
    layout->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_ = new QPushButton("Save &Image...");
    connect(save_, &QPushButton::clicked, this, &results_window::ask_and_save);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
}

void results_window::arrange_for_width(int width) {
    const int count = static_cast<int>(columns_.size());
    // A width below one cell still gives one plot in a row, and the inner max keeps the clamp's
    // bounds in order when there are no columns. With five plots, a width of 700 gives 700 / 332 =
    // 2, so the fourth plot goes to row 1, place 1, both counted from 0.
    const int per_row = std::clamp(width / cell_width, 1, std::max(count, 1));
    if (per_row == per_row_) return;
    per_row_ = per_row;
    for (QWidget* column : columns_) grid_->removeWidget(column);
    for (int place = 0; place < count; ++place)
        grid_->addWidget(columns_[place], place / per_row, place % per_row);
}

QSize results_window::whole_plot_size() const {
    int line = 0;
    for (const QLabel* label : labels_) line = std::max(line, label->minimumHeight());
    const QMargins sheet = grid_->contentsMargins(), outer = layout()->contentsMargins();
    const int column_spacing = columns_.isEmpty() ? 0 : columns_.first()->layout()->spacing();
    // A vertical scroll bar may take its width when more plots stand below.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int width = plot_width + sheet.left() + sheet.right() + outer.left() + outer.right() + bar;
    const int height = line + column_spacing + plot_height + sheet.top() + sheet.bottom() + outer.top() +
                       outer.bottom() + layout()->spacing() + save_->sizeHint().height();
    return {width, height};
}

bool results_window::event(QEvent* e) {
    if (e->type() == QEvent::Show) {
        // The owner, which the window's Run came from.
        typed_in_ = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        // Without an owner the active window may be this one, which then has nothing to give back.
        if (typed_in_ == this) typed_in_ = nullptr;
        shown_.start();
    } else if (e->type() == QEvent::WindowActivate && typed_in_) {
        // Clearing typed_in_ first limits this to one activation per showing, so a later click on
        // the window keeps it active. A first activation after half a second is left alone too.
        QPointer<QWidget> back = typed_in_;
        typed_in_ = nullptr;
        if (shown_.elapsed() < 500 && back->isVisible()) back->activateWindow();
    }
    return QWidget::event(e);
}

void results_window::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The scroll area's room in the new width (its own geometry follows
    // later), less a vertical scroll bar it may need.
    const QMargins m = layout()->contentsMargins();
    // The bar's width is taken off whether or not the bar shows, so its appearing cannot change
    // the number of plots in a row.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    arrange_for_width(e->size().width() - m.left() - m.right() - bar);
}

bool results_window::save_image(const QString& path) {
    // QSaveFile puts the new contents at the path only on commit, so a failed encoding leaves an
    // earlier picture there untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!sheet_->grab().save(&file, "PNG")) {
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
    // Cancelling ends quietly; only a failed write brings up the message.
    if (run_modal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    if (!save_image(path)) {
        std::string text = format_text("Cannot save %s ", path.toStdString().c_str());
        platform_message_box(this, text.c_str(), "zeRada", mb_icon::exclamation, mb_buttons::ok);
    }
}

QRect place_beside(const QRect& owner_frame, const QRect& screen, const QSize& wanted, const QSize& minimum) {
    const QRect parts[] = {
        QRect(QPoint(owner_frame.right() + 1, screen.top()), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(owner_frame.left() - 1, screen.bottom())),
        QRect(QPoint(screen.left(), owner_frame.bottom() + 1), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(screen.right(), owner_frame.top() - 1)),
    };
    int best = -1;
    bool best_holds = false;
    long best_area = 0;
    for (int i = 0; i < 4; ++i) {
        if (!parts[i].isValid()) continue;
        const QSize fits = wanted.boundedTo(parts[i].size());
        const bool holds = fits.width() >= minimum.width() && fits.height() >= minimum.height();
        const long area = static_cast<long>(fits.width()) * fits.height();
        if ((holds && !best_holds) || (holds == best_holds && area > best_area)) {
            best = i;
            best_holds = holds;
            best_area = area;
        }
    }
    const QSize least = minimum.boundedTo(screen.size());
    if (best < 0) return QRect(screen.topLeft(), wanted.expandedTo(least).boundedTo(screen.size()));
    const QRect part = parts[best];
    const QSize size = wanted.boundedTo(part.size()).expandedTo(least);
    // Against the owner's side, level with it where the part allows; a
    // window larger than its part reaches over the owner, on the screen.
    auto within = [](int at, int low, int high) { return std::max(low, std::min(at, high)); };
    int x = best == 0   ? part.left()
            : best == 1 ? part.right() + 1 - size.width()
                        : within(owner_frame.left(), part.left(), part.right() + 1 - size.width());
    int y = best == 2   ? part.top()
            : best == 3 ? part.bottom() + 1 - size.height()
                        : within(owner_frame.top(), part.top(), part.bottom() + 1 - size.height());
    x = within(x, screen.left(), screen.right() + 1 - size.width());
    y = within(y, screen.top(), screen.bottom() + 1 - size.height());
    return QRect(QPoint(x, y), size);
}

results_window* open_results_window(QWidget* owner) {
    if (owner)
        for (results_window* earlier : owner->findChildren<results_window*>(window_name, Qt::FindDirectChildrenOnly))
            earlier->close();
    auto* window = new results_window(results, owner);
    // The keyboard stays with the editor.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    const int count = static_cast<int>(window->plots().size());
    const int per_row = std::clamp(count, 1, preferred_per_row);
    const int rows = (count + per_row - 1) / per_row;
    QSize wanted(per_row * cell_width + 40, rows * cell_height + 70);
    if (owner && owner->screen()) {
        // The window manager's borders, as the owner has them.
        const QSize borders = owner->frameGeometry().size() - owner->size();
        const QRect frame = place_beside(owner->frameGeometry(), owner->screen()->availableGeometry(),
                                         wanted + borders, window->whole_plot_size() + borders);
        window->resize(frame.size() - borders);
        window->move(frame.topLeft());
        window->show();
        // Before the window manager frames a new window, its place is taken
        // from a guess of the frame; framed, it goes where it was meant to,
        // its frame on the screen.
        for (int after_ms : {150, 500})
            QTimer::singleShot(after_ms, window, [window, at = frame.topLeft()] {
                if (window->pos() != at) window->move(at);
            });
        return window;
    }
    window->resize(wanted.expandedTo(window->whole_plot_size()));
    window->show();
    return window;
}
