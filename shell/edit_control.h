// The main window's edit control: a multi-line plain text editor without
// line wrapping, limited to edit_text_limit characters (a line end counts as
// one). It tells its owner when the user changed the text and when one of the
// four accelerator keys was pressed.
#pragma once

#include <QPlainTextEdit>
#include <functional>

#include "shell/script_text.h"

inline constexpr int edit_text_limit = 64000;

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

    std::function<void()> on_update;               // the user changed the text
    std::function<void(int command)> on_accelerator;  // Shift+Del 10, Ctrl+Ins 11, Shift+Ins 12, Del 13
    std::function<void()> on_out_of_space;         // no memory for an insertion

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int room() const;  // characters that can still go in, the selection replaced
    bool silent_ = false;
};

// The accelerator command of a key, or 0.
int accelerator_command(int key, Qt::KeyboardModifiers modifiers);
