/*
 * A plain text editor widget that draws its own line numbers, highlights one line on request and
 * holds typing and pasting to a character limit. Changes to the text, the line count, the font or
 * the widget's size come back through signals and event handlers, which drop the highlight or lay
 * the gutter out again. Key presses pass through accelerator_command first: a match is emitted as
 * a signal for the owner to carry out, and other keys reach the base editor if there is room. The
 * font size and the line number setting are read from QSettings at construction.
 */
#include "shell/edit_control.h"

#include <algorithm>

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QMimeData>
#include <QPainter>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <new>

#include "shell/commands.h"
#include "shell/tab_stops.h"

int accelerator_command(int key, Qt::KeyboardModifiers modifiers) {
    // Other flags, such as the one Qt sets for keypad keys, are dropped, so Del on the keypad
    // matches too. The comparisons below are exact: Ctrl+Shift+Del gives 0.
    modifiers &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key == Qt::Key_Delete && modifiers == Qt::ShiftModifier) return cmd::cut;
    if (key == Qt::Key_Insert && modifiers == Qt::ControlModifier) return cmd::copy;
    if (key == Qt::Key_Insert && modifiers == Qt::ShiftModifier) return cmd::paste;
    if (key == Qt::Key_Delete && modifiers == Qt::NoModifier) return cmd::clear;
    // The key the Undo item names beside its text.
    if (key == Qt::Key_Backspace && modifiers == Qt::AltModifier) return cmd::undo;
    return 0;
}

// The strip left of the text that shows the line numbers.
class line_gutter : public QWidget {
public:
    explicit line_gutter(edit_control& edit) : QWidget(&edit), edit_(edit) {}
    QSize sizeHint() const override { return {edit_.gutter_width(), 0}; }

protected:
    void paintEvent(QPaintEvent* e) override { edit_.paint_gutter(e); }

private:
    edit_control& edit_;
};

edit_control::edit_control(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::Box);
    // Columns of numbers line up.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Runs for set_text as well: the highlight goes with the old text, and silent_ holds back only
    // the signal.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        clear_mark();
        if (!silent_) emit user_changed_text();
    });
    gutter_ = new line_gutter(*this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { place_gutter(); });
    // A scroll moves the gutter's pixels by the same dy as the text; otherwise only the rows that
    // changed are repainted.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        if (dy != 0)
            gutter_->scroll(0, dy);
        else
            gutter_->update(0, r.y(), gutter_->width(), r.height());
    });
    // The settings live in ~/.config/qz/zeRada.conf.
    QSettings settings("qz", "zeRada");
    // Needs gutter_ to exist, since show_line_numbers uses it unchecked.
    show_line_numbers(settings.value("editor/line_numbers", true).toBool());
    const int kept = settings.value("editor/font_size", 0).toInt();
    // 0 stands for no kept size and leaves the system font's own. A kept 100 becomes 48, a kept 3
    // becomes 6.
    if (kept > 0) {
        QFont f = font();
        f.setPointSize(std::clamp(kept, font_size_least, font_size_most));
        setFont(f);
    }
    setTabStopDistance(tab_width * QFontMetricsF(font()).horizontalAdvance(' '));
}

int edit_control::font_size() const { return font().pointSize(); }

void edit_control::set_font_size(int points) {
    points = std::clamp(points, font_size_least, font_size_most);
    // Stored before the comparison below, so a size equal to the present one is still kept for the
    // next session.
    QSettings("qz", "zeRada").setValue("editor/font_size", points);
    if (points == font_size()) return;
    QFont f = font();
    f.setPointSize(points);
    setFont(f);
}

void edit_control::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        // Qt reports 120 for one notch of a common wheel: 240 gives two points, 60 gives none. The
        // event is taken in either case, so the text does not scroll while Ctrl is held.
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0) set_font_size(font_size() + steps);
        e->accept();
        return;
    }
    QPlainTextEdit::wheelEvent(e);
}

void edit_control::changeEvent(QEvent* e) {
    QPlainTextEdit::changeEvent(e);
    if (e->type() != QEvent::FontChange) return;
    // Tab stops and the gutter follow the font.
    setTabStopDistance(tab_width * QFontMetricsF(font()).horizontalAdvance(' '));
    // The constructor sets the font before it makes the gutter, so this can run while gutter_ is
    // still null.
    if (gutter_) place_gutter();
}

int edit_control::gutter_width() const {
    if (!numbers_shown_) return 0;
    int digits = 1;
    // Counts decimal digits: 1000 lines pass through 1000, 100 and 10, giving 4. With the minimum
    // of 3 below, the gutter keeps one width up to 999 lines.
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void edit_control::show_line_numbers(bool on) {
    numbers_shown_ = on;
    gutter_->setVisible(on);
    place_gutter();
}

void edit_control::place_gutter() {
    // The margin frees a strip inside the frame for the gutter to cover. When the numbers are
    // hidden the width is 0 and the text takes the strip back.
    setViewportMargins(gutter_width(), 0, 0, 0);
    const QRect r = contentsRect();
    gutter_->setGeometry(r.left(), r.top(), gutter_width(), r.height());
    gutter_->update();
}

void edit_control::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    place_gutter();
}

void edit_control::paint_gutter(QPaintEvent* e) {
    QPainter p(gutter_);
    p.fillRect(e->rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Mid));
    p.setFont(font());
    QTextBlock block = firstVisibleBlock();
    // contentOffset turns document coordinates into viewport ones. They fit the gutter as well,
    // because the top margin is 0 and both start at the same height.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= e->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Blocks above the area to repaint are not drawn, but their height still counts towards
        // the position of the next.
        if (block.isVisible() && top + height >= e->rect().top())
            p.drawText(0, top, gutter_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
        block = block.next();
        top += height;
    }
}

void edit_control::go_to_line(int line) {
    QTextBlock block = document()->findBlockByNumber(std::clamp(line, 1, blockCount()) - 1);
    setTextCursor(QTextCursor(block));
    centerCursor();
}

bool edit_control::mark_line(int line) {
    QTextBlock block = document()->findBlockByNumber(line - 1);
    if (line < 1 || !block.isValid()) return false;
    QTextCursor c(block);
    setTextCursor(c);
    centerCursor();
    QTextEdit::ExtraSelection mark;
    mark.cursor = c;
    mark.format.setBackground(QColor(255, 221, 170));
    // The cursor selects nothing, so this property is what stretches the background over the full
    // width.
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    setExtraSelections({mark});
    marked_line_ = line;
    return true;
}

void edit_control::clear_mark() {
    // Spares each ordinary edit a reset of the selections when no line is marked.
    if (marked_line_ == 0) return;
    marked_line_ = 0;
    setExtraSelections({});
}

void edit_control::set_text(const QString& text) {
    silent_ = true;
    setPlainText(text);
    silent_ = false;
}

// Qt counts the end of the last paragraph too: an empty document has a characterCount of 1.
int edit_control::length() const { return document()->characterCount() - 1; }

bool edit_control::has_selection() const { return textCursor().hasSelection(); }

bool edit_control::can_undo() const { return document()->isUndoAvailable(); }

void edit_control::clear_selection() {
    QTextCursor c = textCursor();
    if (c.hasSelection()) c.removeSelectedText();
}

void edit_control::select_range(int start, int end) {
    int n = length();
    QTextCursor c = textCursor();
    // The anchor goes to start and the cursor to end, so a start beyond end works too: 8 and 3
    // leave the cursor at 3.
    c.setPosition(std::clamp(start, 0, n));
    c.setPosition(std::clamp(end, 0, n), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

int edit_control::room() const {
    QTextCursor c = textCursor();
    // A full text with 10 characters selected still has room for 10. The result is negative when
    // set_text has put in more than the limit, which it does not check.
    return edit_text_limit - (length() - (c.selectionEnd() - c.selectionStart()));
}

bool edit_control::event(QEvent* e) {
    // The accelerators come before the editor's own handling of these keys.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (accelerator_command(k->key(), k->modifiers()) != 0) {
            // Accepting the override makes Qt send the key on as a normal key press to
            // keyPressEvent instead of firing a shortcut bound to it.
            e->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void edit_control::keyPressEvent(QKeyEvent* e) {
    int command = accelerator_command(e->key(), e->modifiers());
    if (command != 0) {
        // Delete without a selection removes the next character, as any editor does.
        if (command == cmd::clear && !has_selection()) {
            QPlainTextEdit::keyPressEvent(e);
            return;
        }
        emit accelerator_pressed(command);
        e->accept();
        return;
    }
    QString typed = e->text();
    // Return and Enter are tested by key, as their text is a control character. Backspace and the
    // arrows do not count as inserting and so still work in a full text.
    bool inserts = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                   (!typed.isEmpty() && typed.at(0).isPrint());
    if (inserts && !isReadOnly() && room() < 1) {
        QApplication::beep();
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void edit_control::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    try {
        QString text = source->text();
        // Done before measuring, so that a line end counts as one character, as in length().
        text.replace("\r\n", "\n");
        int space = room();
        if (text.size() > space) {
            QApplication::beep();
            // With room for 30, a paste of 100 characters puts in the first 30.
            text.truncate(std::max(space, 0));
        }
        if (!text.isEmpty()) insertPlainText(text);
        // The view follows the cursor to the end of what was pasted.
        ensureCursorVisible();
    } catch (const std::bad_alloc&) {
        // Caught here because Qt does not support exceptions leaving an event handler.
        emit out_of_space();
    }
}
