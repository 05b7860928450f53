#include "shell/qt_platform.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWindow>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QPushButton>
#include <QThread>

#include "shell/open_boxes.h"
#include "shell/status_window.h"

namespace {

// What a title bar takes beside its caption: the window's icon and three
// buttons, with their margins.
constexpr int title_bar_room = 140;

QMessageBox::Icon qt_icon(mb_icon icon) {
    switch (icon) {
        case mb_icon::none: return QMessageBox::NoIcon;
        case mb_icon::exclamation: return QMessageBox::Warning;
        case mb_icon::error: return QMessageBox::Critical;
        case mb_icon::question: return QMessageBox::Question;
        // Qt has one icon for both: this looks the same as exclamation.
        case mb_icon::warning: return QMessageBox::Warning;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qt_buttons(mb_buttons buttons) {
    switch (buttons) {
        case mb_buttons::ok: return QMessageBox::Ok;
        case mb_buttons::ok_cancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case mb_buttons::yes_no: return QMessageBox::Yes | QMessageBox::No;
        case mb_buttons::yes_no_cancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The answer of a box that was closed without a button.
mb_answer closed_answer(mb_buttons buttons) {
    switch (buttons) {
        case mb_buttons::ok: return mb_answer::ok;
        // There is no Cancel among these buttons, so closing the box counts as declining.
        case mb_buttons::yes_no: return mb_answer::no;
        case mb_buttons::ok_cancel:
        case mb_buttons::yes_no_cancel: return mb_answer::cancel;
    }
    return mb_answer::cancel;
}

// A box's modality, kept by hand so that nothing typed before the box came
// up is lost: until the window manager has made the box active (or a short
// while has passed), input still reaches the window it was typed in; from
// then on only the box gets input, as a modal box. Qt's own modality would
// drop the keys that reach the owner between the box's showing and its
// activation.
class box_modality : public QObject {
public:
    // The clock starts here, before the box is shown, so the wait includes the time the showing
    // takes. The box must outlive this object.
    explicit box_modality(QMessageBox& box) : box_(box) {
        shown_.start();
        qApp->installEventFilter(this);
    }
    ~box_modality() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        // Stays true once set: if the box later loses the activation, input to other windows is
        // still held back.
        if (target == &box_ && e->type() == QEvent::WindowActivate) active_ = true;
        if (!is_input(e->type()) || belongs_to_box(target)) return false;
        // With the box not yet active, a key for the editor passes at 200 ms and is swallowed at
        // 600 ms.
        if (!active_ && shown_.elapsed() < activation_wait_ms) return false;
        // A key the box does not get is no shortcut elsewhere either.
        if (e->type() == QEvent::ShortcutOverride) e->accept();
        return true;
    }

private:
    static constexpr int activation_wait_ms = 500;
    static bool is_input(QEvent::Type t) {
        switch (t) {
            case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride:
            case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
            case QEvent::Wheel: case QEvent::TouchBegin: case QEvent::TouchUpdate: case QEvent::TouchEnd:
            // A close counts as input, or the owner could be closed from its frame while the box
            // still waits for its answer.
            case QEvent::Close:
                return true;
            default: return false;
        }
    }
    // Qt hands input to the native window first and then to a widget inside it, so both kinds of
    // target are checked; the box's buttons count through window().
    bool belongs_to_box(QObject* target) const {
        if (auto* w = qobject_cast<QWidget*>(target)) return w->window() == &box_;
        if (auto* w = qobject_cast<QWindow*>(target)) return w == box_.windowHandle();
        return true;  // not a window's event
    }

    QMessageBox& box_;
    QElapsedTimer shown_;
    bool active_ = false;
};

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(QWidget* owner, const char* text, const char* caption,
                                              mb_icon icon, mb_buttons buttons) {
    auto box = std::make_unique<QMessageBox>(qt_icon(icon), QString::fromUtf8(caption),
                                             QString::fromUtf8(text), qt_buttons(buttons), owner);
    box->setTextFormat(Qt::PlainText);
    // The box is as wide as its caption needs beside the title bar's icon
    // and buttons, so that the window manager does not cut the caption.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        QFont title = box->font();
        title.setBold(true);
        const int needed = QFontMetrics(title).horizontalAdvance(box->windowTitle()) + title_bar_room;
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    switch (buttons) {
        case mb_buttons::ok: box->setDefaultButton(QMessageBox::Ok); box->setEscapeButton(QMessageBox::Ok); break;
        case mb_buttons::ok_cancel: box->setDefaultButton(QMessageBox::Ok); box->setEscapeButton(QMessageBox::Cancel); break;
        case mb_buttons::yes_no: box->setDefaultButton(QMessageBox::Yes); box->setEscapeButton(QMessageBox::No); break;
        case mb_buttons::yes_no_cancel:
            box->setDefaultButton(QMessageBox::Yes);
            box->setEscapeButton(QMessageBox::Cancel);
            break;
    }
    return box;
}

mb_answer answer_for(QAbstractButton* clicked, const QMessageBox& box, mb_buttons buttons) {
    // A null button becomes NoButton and falls to the default: a yes_no_cancel box without a
    // clicked button gives cancel.
    switch (clicked ? box.standardButton(clicked) : QMessageBox::NoButton) {
        case QMessageBox::Ok: return mb_answer::ok;
        case QMessageBox::Cancel: return mb_answer::cancel;
        case QMessageBox::Yes: return mb_answer::yes;
        case QMessageBox::No: return mb_answer::no;
        default: return closed_answer(buttons);
    }
}

qt_platform_backend::qt_platform_backend() = default;
qt_platform_backend::~qt_platform_backend() {
    while (wait_depth_ > 0) wait_cursor_end();
}

mb_answer qt_platform_backend::message_box(platform_window owner, const char* text,
                                           const char* caption, mb_icon icon, mb_buttons buttons) {
    auto box = make_message_box(static_cast<QWidget*>(owner), text, caption, icon, buttons);
    if (message_box_hook) return message_box_hook(*box);
    // A box waits for the user even while the wait cursor is up.
    if (wait_depth_ > 0) QApplication::setOverrideCursor(Qt::ArrowCursor);
    {
        box->setWindowModality(Qt::NonModal);
        open_box_scope counted;
        box_modality modal(*box);
        QEventLoop until_answered;
        QObject::connect(box.get(), &QDialog::finished, &until_answered, &QEventLoop::quit);
        box->show();
        box->raise();
        box->activateWindow();
        until_answered.exec();
    }
    if (wait_depth_ > 0) QApplication::restoreOverrideCursor();
    return answer_for(box->clickedButton(), *box, buttons);
}

void qt_platform_backend::beep() { QApplication::beep(); }

void qt_platform_backend::wait_cursor_begin() {
    ++wait_depth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void qt_platform_backend::wait_cursor_end() {
    // An end without a begin is ignored, since restoring would take off an override cursor set
    // elsewhere.
    if (wait_depth_ == 0) return;
    --wait_depth_;
    QApplication::restoreOverrideCursor();
}

// Handles whatever is waiting, not just one event, and does not wait for more. Handlers run inside
// the call, so a caller's state may have changed when it returns.
bool qt_platform_backend::pump_one_message() {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher) return false;
    QCoreApplication::sendPostedEvents();
    return dispatcher->processEvents(QEventLoop::AllEvents);
}

status_window& qt_platform_backend::status() {
    if (!status_) status_ = std::make_unique<status_window>();
    return *status_;
}

void qt_platform_backend::status_show(const char (*lines)[60]) { status().show_lines(lines); }

void qt_platform_backend::status_scroll_and_paint(const char (*lines)[60]) {
    status().scroll_and_paint(lines);
}

void qt_platform_backend::status_hide() {
    // Hiding does not go through status(), which would create a window just to hide it.
    if (status_) status_->hide();
}
