// The main window's edit control: a multi-line plain text editor in the
// system's fixed-pitch font, without line wrapping, limited to
// edit_text_limit characters (a line end counts as one). Its signals tell the
// owner when the user changed the text and when an accelerator key was
// pressed.
#pragma once

#include <QPlainTextEdit>

#include "shell/script_text.h"

inline constexpr int font_size_least = 6, font_size_most = 48;

// As many characters as the largest script that loads has bytes.
inline constexpr int edit_text_limit = 16 * 1024 * 1024;

class edit_control : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit edit_control(QWidget* parent = nullptr);

    // Replaces the whole text; this does not count as a change by the user
    // and clears the undo history.
    void set_text(const QString& text);
    QString text() const { return toPlainText(); }
    // Characters held, each line end counted as one.
    int length() const;
    bool has_selection() const;
    bool can_undo() const;
    // Deletes the selection (nothing without one).
    void clear_selection();
    // Selects from start to end, both cut to the text's length.
    void select_range(int start, int end);

    // How the file of the text stored it, so that a save writes it back alike.
    script_text_format format;

    // Marks `line` (from 1) as the one a message is about: the cursor goes
    // to its start and the whole line is highlighted until the text changes.
    // Gives false, changing nothing, for a line the text does not have.
    bool mark_line(int line);
    // The line marked, or 0.
    int marked_line() const { return marked_line_; }

    // Puts the cursor at the start of `line` (from 1, cut to the lines the
    // text has) and brings it into view.
    void go_to_line(int line);

    // The line numbers in a gutter at the left (on at first, unless the
    // setting "editor/line_numbers" of ~/.config/qz/zeRada.conf says false).
    void show_line_numbers(bool on);
    bool line_numbers_shown() const { return numbers_shown_; }
    // The gutter's width in pixels, 0 when hidden.
    int gutter_width() const;

    // The font's size in points (font_size_least to font_size_most); a
    // size set is kept in the setting "editor/font_size" for the next
    // session, which starts with it. Ctrl+wheel changes it too.
    int font_size() const;
    void set_font_size(int points);

signals:
    // The user changed the text (not set_text).
    void user_changed_text();
    // An accelerator key: Shift+Del cut, Ctrl+Ins copy, Shift+Ins paste,
    // Del clear (with a selection), Alt+Backspace undo.
    void accelerator_pressed(int command);
    // No memory for an insertion.
    void out_of_space();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class line_gutter;
    void paint_gutter(class QPaintEvent* e);
    void place_gutter();
    QWidget* gutter_ = nullptr;
    bool numbers_shown_ = true;
    int room() const;  // characters that can still go in, the selection replaced
    void clear_mark();
    bool silent_ = false;
    int marked_line_ = 0;
};

// The accelerator command (cmd::) of a key, or 0.
int accelerator_command(int key, Qt::KeyboardModifiers modifiers);
