#include "shell/status_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "shell/run_progress.h"
#include "shell/run_stop.h"

namespace {
constexpr int canvas_width = 300, canvas_height = 180;
constexpr int bar_margin = 4;

// A white picture of `size` in the screen's own pixels, so that the text
// stays sharp at any scale factor.
QImage blank_canvas(QSize size, qreal ratio) {
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    return image;
}
}  // namespace

status_window::status_window()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint) {
    setObjectName("kelva Status");
    setWindowTitle("kelva Status");
    // It only shows: the keyboard stays with the window the user types in,
    // however often training shows it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFontMetrics fm(font());
    char_width_ = fm.averageCharWidth();
    line_height_ = fm.height() + fm.leading();
    ascent_ = fm.ascent();
    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("Stop");
    stop_->setFocusPolicy(Qt::NoFocus);
    stop_->resize(stop_->sizeHint());
    connect(stop_, &QPushButton::clicked, this, [] { run_stop_request(); });
    tree_ = new QLabel(this);
    tree_->setObjectName("tree");
    canvas_ = blank_canvas(QSize(canvas_width, canvas_height), devicePixelRatioF());
    resize(canvas_width, canvas_height + bar_height());
    place_stop();
}

void status_window::place_stop() {
    const int top = height() - bar_height() + bar_margin;
    stop_->move(width() - stop_->width() - 2 * bar_margin, top);
    tree_->setGeometry(2 * bar_margin, top, std::max(stop_->x() - 4 * bar_margin, 0), stop_->height());
}

QString status_window::tree_text() const { return tree_->text(); }

int status_window::bar_height() const { return stop_->height() + 2 * bar_margin; }

void status_window::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (e->key() == Qt::Key_Escape || (ctrl && (e->key() == Qt::Key_Pause || e->key() == Qt::Key_Cancel))) {
        run_stop_request();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void status_window::paint_lines(const char (*lines)[60]) {
    QPainter p(&canvas_);
    p.setFont(font());
    p.setPen(Qt::black);
    QFontMetrics fm(font());
    for (int i = 0; i < 3; ++i) {
        QString text = QString::fromLatin1(lines[i], static_cast<qsizetype>(strnlen(lines[i], 60)));
        int x = 5 * char_width_;
        int y = (6 + i) * line_height_;
        // Text is drawn on its own white cell, as over an opaque background.
        p.fillRect(QRect(x, y, fm.horizontalAdvance(text), line_height_), Qt::white);
        p.drawText(x, y + ascent_, text);
    }
}

void status_window::show_lines(const char (*lines)[60]) {
    // Each show begins a tree's training: the picture is erased to its
    // white background before the lines are painted, so that nothing of
    // an earlier tree remains.
    canvas_ = blank_canvas(canvas_.deviceIndependentSize().toSize(), devicePixelRatioF());
    tree_->setText(run_progress_tree());
    if (QWidget* active = QApplication::activeWindow(); active && active != this) typed_in_ = active;
    show();
    paint_lines(lines);
    repaint();
}

void status_window::scroll_and_paint(const char (*lines)[60]) {
    int dy = 3 * line_height_;
    QImage moved = blank_canvas(canvas_.deviceIndependentSize().toSize(), canvas_.devicePixelRatio());
    {
        QPainter p(&moved);
        p.drawImage(QPoint(0, -dy), canvas_);
    }
    canvas_ = moved;
    tree_->setText(run_progress_tree());
    paint_lines(lines);
    repaint();
}

bool status_window::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && typed_in_ && typed_in_->isVisible())
        typed_in_->activateWindow();
    return QWidget::event(e);
}

void status_window::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QPoint(0, 0), canvas_);
    const int below = canvas_.deviceIndependentSize().toSize().height();
    p.fillRect(QRect(0, below, width(), height() - below), palette().window());
}

void status_window::resizeEvent(QResizeEvent* e) {
    const int bar = bar_height();
    place_stop();
    QImage grown = blank_canvas(QSize(width(), std::max(height() - bar, 1)), devicePixelRatioF());
    {
        QPainter p(&grown);
        p.drawImage(QPoint(0, 0), canvas_);
    }
    canvas_ = grown;
    QWidget::resizeEvent(e);
}

void status_window::closeEvent(QCloseEvent* e) {
    // The window has no close: it lives, hidden between trainings, until the
    // program ends.
    e->ignore();
}
