// The main window's commands, the save guard, the graying of the popups,
// closing and the end of the session, with message boxes answered by the
// recording backend.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QStatusBar>
#include <filesystem>
#include <memory>

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "platform/recording.h"
#include "shell/about_box.h"
#include "shell/edit_control.h"
#include "shell/main_window.h"
#include "tests/shell/shell_support.h"
#include "tests/support/message_box.h"

namespace {

// Drives a main_window by command number, as its menus would, and checks what the user would then
// find: title, text, files on disk, grayed items and status bar. Message boxes go to the recording
// backend, which gives the replies queued in rec.backend.answers and keeps each box for checking.
// Dialogs are worked by a dialog_script, whose actions are used in turn. Both must be queued
// before the command that needs them, because the question is asked and answered inside that call.
// Each test gets a new window, but the clipboard, the current directory and the two stop flags
// belong to the whole process.
class commands_test : public temp_dir_test {
protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        window = std::make_unique<main_window>();
    }
    // The window goes first, while the recording backend and the base fixture's set-up are still
    // in place. Closing a window sets both stop flags to 1, and as globals they would carry over
    // into the next test, so they are put back to 0 here.
    void TearDown() override {
        window.reset();
        kelva_stop_requested = 0;
        prog_stop_requested = 0;
        temp_dir_test::TearDown();
    }
    // Text typed by the user, at the end.
    void type(const QString& text) {
        // Moving to the end also drops any selection, which insertPlainText would otherwise
        // replace. The insertion counts as an edit, so it sets the modified mark and can be
        // undone, unlike text given through set_text.
        window->edit().moveCursor(QTextCursor::End);
        window->edit().insertPlainText(text);
    }
    std::string title() const { return window->windowTitle().toStdString(); }
    std::string text() const { return window->edit().text().toStdString(); }
    // Goes through the real Open command, so a window with unsaved changes would ask its save
    // question first; call this on unmodified text or queue an answer. The name must be a bare
    // file name with its extension, since it is compared with current_file_name().
    void open_named(const std::string& name, const std::string& contents) {
        write_file(name, contents);
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok(name));
        window->command(cmd::open);
        // A failed ASSERT leaves only this helper; the calling test still runs on.
        ASSERT_EQ(window->current_file_name(), name);
    }

    // Declared before the window, so it is built earlier and destroyed later, and boxes the window
    // raises at either end of its life are still recorded.
    recording_scope rec;
    std::unique_ptr<main_window> window;
};

TEST_F(commands_test, starts_untitled_and_unmodified) {
    EXPECT_EQ(title(), "zeRada - (untitled)");
    EXPECT_FALSE(window->text_modified());
    EXPECT_EQ(text(), "");
    type("function");
    EXPECT_TRUE(window->text_modified());
}

TEST_F(commands_test, menu_holds_the_commands_in_order_with_their_texts) {
    // Separators are listed as "-", so a comparison with the expected list also pins down where
    // the groups divide.
    auto items = [&](int position) {
        std::vector<std::string> out;
        for (QAction* a : window->popup(position)->actions())
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    };
    EXPECT_EQ(window->popup(popup_at::file)->title().toStdString(), "&File");
    EXPECT_EQ(window->popup(popup_at::edit)->title().toStdString(), "&Edit");
    EXPECT_EQ(window->popup(popup_at::help)->title().toStdString(), "&Help");
    EXPECT_EQ(items(0), (std::vector<std::string>{"&New", "&Open", "&Save", "Save &As", "-", "&Run...",
                                                  "-", "&Print", "-", "E&xit"}));
    EXPECT_EQ(items(1), (std::vector<std::string>{"&Undo\tAlt+BxSp", "&Redo", "-", "Cu&t\tShift+Del",
                                                  "&Copy\tCtrl+Ins", "&Paste\tShift+Ins", "C&lear\tDel",
                                                  "-", "&Select All", "-", "&Find...", "Find &Next"}));
    EXPECT_EQ(items(2), std::vector<std::string>{"&About zeRada..."});
    // Command numbers are not positions: "Run..." is the sixth entry of its popup but number 5,
    // "E&xit" is the tenth but number 7, and About in the last popup has 8, ahead of Undo with 9.
    const std::pair<int, const char*> numbered[] = {{1, "&New"}, {5, "&Run..."}, {7, "E&xit"},
                                                    {8, "&About zeRada..."}, {9, "&Undo\tAlt+BxSp"},
                                                    {14, "&Select All"}};
    for (const auto& [number, text] : numbered) EXPECT_EQ(window->menu_item(number)->text().toStdString(), text);
}

TEST_F(commands_test, command_line_file_opens_with_its_name_and_directory) {
    std::filesystem::create_directory(path("sub"));
    write_file("sub/demo.qz", "tree size = 10\n");
    // A second window beside the fixture's own, since the file name is taken by the constructor.
    main_window named(QString::fromStdString("sub/demo.qz"));
    EXPECT_EQ(named.windowTitle().toStdString(), "zeRada - demo.qz");
    EXPECT_EQ(named.edit().text().toStdString(), "tree size = 10\n");
    EXPECT_FALSE(named.text_modified());
    // Save and Run take the bare name relative to the current directory.
    EXPECT_EQ(QDir::currentPath().toStdString(), path("sub"));
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST_F(commands_test, command_line_file_that_cannot_load_leaves_window_untitled) {
    main_window missing(QString::fromStdString("nothere.qz"));
    EXPECT_EQ(missing.windowTitle().toStdString(), "zeRada - (untitled)");
    auto boxes = rec.backend.boxes();
    // Nothing runs the event loop between construction and this check, so the failure must be
    // reported from within the constructor.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("Cannot open file nothere.qz", "zeRada", mb_icon::exclamation));
    // The box has an owner even though the window is still being built when it appears.
    EXPECT_TRUE(boxes[0].has_owner);
}

TEST_F(commands_test, new_follows_the_answer_to_the_save_question) {
    struct row {
        mb_answer answer;
        bool cleared;
        std::string on_disk;
    };
    // Cancel has to be the last row. Yes and No both leave an empty, unmodified window, so the
    // next open_named meets no save question; after Cancel the changed text is still there and the
    // next Open would ask.
    for (const row& r : {row{mb_answer::yes, true, "old\nmore"}, row{mb_answer::no, true, "old\n"},
                         row{mb_answer::cancel, false, "old\n"}}) {
        SCOPED_TRACE(static_cast<int>(r.answer));
        open_named("a.qz", "old\n");
        type("more");
        // Forgets the calls of earlier rows, so that boxes[0] below is this row's question.
        rec.backend.calls.clear();
        rec.backend.answers = {r.answer};
        window->command(cmd::new_file);
        auto boxes = rec.backend.boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_THAT(boxes[0], box("Save current changes: a.qz", "zeRada", mb_icon::question));
        EXPECT_EQ(boxes[0].buttons, mb_buttons::yes_no_cancel);
        EXPECT_EQ(text().empty(), r.cleared);
        EXPECT_EQ(title(), r.cleared ? "zeRada - (untitled)" : "zeRada - a.qz");
        EXPECT_EQ(window->text_modified(), !r.cleared);
        // Only Yes reaches the disk: "old\n" with "more" typed at its end gives "old\nmore". For
        // No and Cancel the file keeps what open_named wrote.
        EXPECT_EQ(read_file("a.qz"), r.on_disk);
    }
}

TEST_F(commands_test, yes_on_untitled_text_asks_for_a_name_and_cancelling_it_cancels) {
    type("unsaved");
    rec.backend.answers = {mb_answer::yes};
    {
        dialog_script dialogs;  // the Save As dialog gets no action: cancelled
        window->command(cmd::new_file);
        ASSERT_EQ(dialogs.seen, std::vector<std::string>{"FileSave"});
    }
    // Giving up the name dialog counts as Cancel for the whole command: New must not clear text
    // that the user asked to save and that was not saved.
    EXPECT_EQ(text(), "unsaved");
    EXPECT_TRUE(window->text_modified());

    rec.backend.answers = {mb_answer::yes};
    dialog_script dialogs;
    // The name is typed without an extension and the file appears as kept.qz, so the dialog
    // supplies the .qz.
    dialogs.actions.push_back(type_and_ok("kept"));
    window->command(cmd::new_file);
    EXPECT_EQ(read_file("kept.qz"), "unsaved");
    EXPECT_EQ(text(), "");
}

TEST_F(commands_test, save_as_names_the_document_and_save_keeps_the_name) {
    type("function");
    {
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok("first"));
        EXPECT_EQ(window->command(cmd::save_as), 1);
    }
    EXPECT_EQ(window->current_file_name(), "first.qz");
    EXPECT_EQ(title(), "zeRada - first.qz");
    EXPECT_FALSE(window->text_modified());
    EXPECT_EQ(read_file("first.qz"), "function");

    type(" domain");
    // No dialog_script is alive here: a document that has a name is saved without asking for one.
    // The result 1 means the text was written; the cancelled Save As below gives 0.
    EXPECT_EQ(window->command(cmd::save), 1);
    EXPECT_EQ(read_file("first.qz"), "function domain");
    {
        dialog_script dialogs;  // cancelled
        EXPECT_EQ(window->command(cmd::save_as), 0);
    }
    EXPECT_EQ(window->current_file_name(), "first.qz");
}

TEST_F(commands_test, save_writes_the_opened_file_wherever_the_dialogs_went) {
    std::filesystem::create_directory(path("sub"));
    write_file("sub/smooth.qz", "old");
    // A file of the same bare name in the parent directory. If Save used the name relative to the
    // current directory, this one would be overwritten once the dialog below has moved there.
    write_file("smooth.qz", "another script");
    {
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok("sub/smooth"));
        window->command(cmd::open);
    }
    ASSERT_EQ(window->current_file_path(), path("sub/smooth.qz"));
    type(" new");
    {
        // Browses to the parent in the Open dialog and cancels it.
        rec.backend.answers = {mb_answer::no};
        dialog_script dialogs;
        // Pressing OK on ".." changes the directory and leaves the dialog open; with no further
        // action it is then cancelled. The No queued above answers the save question that Open
        // asks first, and since nothing was opened the changed text is still there to be saved.
        dialogs.actions.push_back([](QDialog& d) { name_field_of(d)->setText(".."); dynamic_cast<file_dialog&>(d).press_ok(); });
        window->command(cmd::open);
    }
    ASSERT_EQ(QDir::currentPath().toStdString(), dir_);
    EXPECT_EQ(window->command(cmd::save), 1);
    EXPECT_EQ(read_file("sub/smooth.qz"), "old new");
    EXPECT_EQ(read_file("smooth.qz"), "another script");
    EXPECT_EQ(title(), "zeRada - smooth.qz");
    EXPECT_FALSE(window->text_modified());

    // Without a file of that name where the dialogs went, none is made there.
    std::filesystem::create_directory(path("elsewhere"));
    // Here the directory is changed directly, to one with no smooth.qz, to show that Save does not
    // create a stray copy either.
    QDir::setCurrent(QString::fromStdString(path("elsewhere")));
    type(" more");
    EXPECT_EQ(window->command(cmd::save), 1);
    EXPECT_EQ(read_file("sub/smooth.qz"), "old new more");
    EXPECT_FALSE(exists("elsewhere/smooth.qz"));
}

TEST_F(commands_test, save_as_takes_a_name_in_another_case_for_that_file) {
    // A script saved under an upper-case extension is the file meant: the
    // replace question names it, and no second file appears beside it.
    type("text");
    write_file("other.QZ", "old");
    rec.backend.answers = {mb_answer::yes};
    dialog_script dialogs;
    dialogs.actions.push_back(type_and_ok("other"));
    EXPECT_EQ(window->command(cmd::save_as), 1);
    ASSERT_FALSE(rec.backend.boxes().empty());
    EXPECT_EQ(rec.backend.boxes().back().text, "Replace existing other.QZ");
    EXPECT_EQ(window->current_file_name(), "other.QZ");
    EXPECT_EQ(read_file("other.QZ"), "text");
    // Tells the two names apart only on a file system that distinguishes case.
    EXPECT_FALSE(exists("other.qz"));
}

TEST_F(commands_test, open_loads_the_chosen_file_and_names_the_window) {
    write_file("demo.qz", "function domain dimension = 1\n");
    dialog_script dialogs;
    dialogs.actions.push_back(type_and_ok("demo"));
    window->command(cmd::open);
    EXPECT_EQ(dialogs.seen, std::vector<std::string>{"FileOpen"});
    EXPECT_EQ(window->current_file_name(), "demo.qz");
    EXPECT_EQ(title(), "zeRada - demo.qz");
    EXPECT_EQ(text(), "function domain dimension = 1\n");
    EXPECT_FALSE(window->text_modified());
}

TEST_F(commands_test, file_popup_grays_run_and_print_while_untitled) {
    // Stands in for the popup being opened, which is when its items are brought up to date.
    window->init_menu_popup(popup_at::file);
    EXPECT_FALSE(window->menu_item(cmd::run)->isEnabled());
    EXPECT_FALSE(window->menu_item(cmd::print)->isEnabled());
    // Save stays enabled without a name because it can ask for one, while Run and Print need a
    // file that already has its name.
    EXPECT_TRUE(window->menu_item(cmd::save)->isEnabled());
    open_named("a.qz", "x");
    window->init_menu_popup(popup_at::file);
    EXPECT_TRUE(window->menu_item(cmd::run)->isEnabled());
    EXPECT_TRUE(window->menu_item(cmd::print)->isEnabled());
}

TEST_F(commands_test, edit_popup_follows_selection_clipboard_and_undo) {
    // The clipboard is shared by all tests in the process, so text left by an earlier one would
    // enable Paste.
    QApplication::clipboard()->clear();
    window->init_menu_popup(popup_at::edit);
    for (int n : {cmd::undo, cmd::cut, cmd::copy, cmd::clear, cmd::paste})
        EXPECT_FALSE(window->menu_item(n)->isEnabled()) << n;
    EXPECT_TRUE(window->menu_item(cmd::select_all)->isEnabled());

    // Each step enables its own items: typing gives Undo something to take back, the selection
    // enables Cut, Copy and Clear, and the clipboard text enables Paste.
    type("abc");
    window->command(cmd::select_all);
    QApplication::clipboard()->setText("clip");
    window->init_menu_popup(popup_at::edit);
    for (int n : {cmd::undo, cmd::cut, cmd::copy, cmd::clear, cmd::paste})
        EXPECT_TRUE(window->menu_item(n)->isEnabled()) << n;
}

TEST_F(commands_test, edit_commands_act_on_the_edit_control) {
    type("alpha beta");
    // The end position is not included: 0 to 6 covers "alpha " with its space, which is why "beta"
    // remains and the later paste gives "betaalpha ".
    window->edit().select_range(0, 6);
    window->command(cmd::cut);
    EXPECT_EQ(text(), "beta");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "alpha ");
    window->edit().moveCursor(QTextCursor::End);
    window->command(cmd::paste);
    EXPECT_EQ(text(), "betaalpha ");
    window->edit().select_range(0, 4);
    window->command(cmd::clear);
    EXPECT_EQ(text(), "alpha ");
    // Takes back just the last edit, the Clear, and leaves the earlier paste in place.
    window->command(cmd::undo);
    EXPECT_EQ(text(), "betaalpha ");
    window->edit().select_range(4, 9);
    window->command(cmd::copy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "alpha");
}

TEST_F(commands_test, select_all_selects_the_whole_text) {
    window->edit().set_text(QString("x = 1\n").repeated(20000));
    window->command(cmd::select_all);
    QTextCursor c = window->edit().textCursor();
    EXPECT_EQ(c.selectionStart(), 0);
    // "x = 1\n" has 6 characters, and 20000 of them make 120000, so the selection includes the
    // last line end.
    EXPECT_EQ(c.selectionEnd(), 120000);
    window->command(cmd::clear);
    EXPECT_EQ(window->edit().length(), 0);
    window->edit().set_text("short");
    window->command(cmd::select_all);
    EXPECT_EQ(window->edit().textCursor().selectedText().toStdString(), "short");
}

TEST_F(commands_test, accelerator_keys_give_the_edit_commands) {
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        // sendEvent delivers the key at once and does not take ownership, so an event on the stack
        // will do and the result can be checked on the next line. It goes straight to the control,
        // so the window need not be shown or have the focus.
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(&window->edit(), &e);
    };
    type("one two");
    window->edit().select_range(0, 4);
    press(Qt::Key_Delete, Qt::ShiftModifier);  // Cut
    EXPECT_EQ(text(), "two");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "one ");
    press(Qt::Key_Insert, Qt::ShiftModifier);  // Paste
    EXPECT_EQ(text(), "one two");
    window->edit().select_range(4, 7);
    press(Qt::Key_Insert, Qt::ControlModifier);  // Copy
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "two");
    press(Qt::Key_Delete, Qt::NoModifier);  // Clear
    EXPECT_EQ(text(), "one ");
    // Without a selection Delete removes the next character.
    window->edit().select_range(0, 0);
    press(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(text(), "ne ");
    // Alt+Backspace, which the Undo item names, undoes; with nothing to undo
    // it does nothing, as the grayed item would.
    press(Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(text(), "one ");
    // set_text starts a new undo history, so the following Alt+Backspace has nothing to take back
    // and must not return to "one ".
    window->edit().set_text("fresh");
    press(Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(text(), "fresh");
}

TEST_F(commands_test, the_desktops_shortcuts_reach_the_file_commands_and_the_texts_stay) {
    struct row {
        int number;
        QKeySequence::StandardKey key;
        const char* otherwise;
    };
    const row keys[] = {
        {cmd::new_file, QKeySequence::New, "Ctrl+N"}, {cmd::open, QKeySequence::Open, "Ctrl+O"},
        {cmd::save, QKeySequence::Save, "Ctrl+S"},    {cmd::save_as, QKeySequence::SaveAs, "Ctrl+Shift+S"},
        {cmd::print, QKeySequence::Print, "Ctrl+P"},  {cmd::exit, QKeySequence::Quit, "Ctrl+Q"},
    };
    for (const row& r : keys) {
        // The bindings depend on the platform, and some platforms have none for a given standard
        // key; the table's own key is expected only then.
        QList<QKeySequence> expected = QKeySequence::keyBindings(r.key);
        if (expected.isEmpty()) expected << QKeySequence(r.otherwise);
        EXPECT_EQ(window->menu_item(r.number)->shortcuts(), expected) << r.number;
        // A menu shows whatever follows a tab in the text as the shortcut. These items get theirs
        // from the action itself, so a key written into the text as well would be a second source.
        EXPECT_FALSE(window->menu_item(r.number)->text().contains('\t')) << r.number;
    }
    EXPECT_EQ(window->menu_item(cmd::save)->text().toStdString(), "&Save");

    // Untitled, Print's shortcut is grayed with its item; named, it works.
    EXPECT_FALSE(window->menu_item(cmd::print)->isEnabled());
    open_named("a.qz", "old");
    // init_menu_popup is not called after the open. A shortcut works without the popup ever being
    // shown, so opening a file must itself enable the items.
    EXPECT_TRUE(window->menu_item(cmd::print)->isEnabled());
    EXPECT_TRUE(window->menu_item(cmd::run)->isEnabled());
    EXPECT_EQ(title(), "zeRada - a.qz");
}

TEST_F(commands_test, the_edit_control_shows_a_fixed_pitch_font) {
    // QFontInfo describes the font actually in use, which may differ from the one asked for. The
    // width check below confirms it with a narrow and a wide letter.
    QFontInfo shown(window->edit().font());
    EXPECT_TRUE(shown.fixedPitch()) << shown.family().toStdString();
    QFontMetrics fm(window->edit().font());
    EXPECT_EQ(fm.horizontalAdvance("iiiii"), fm.horizontalAdvance("WWWWW"));
}

TEST_F(commands_test, edit_control_holds_at_most_16_mb_of_characters) {
    const QString line = QString(63, 'a') + '\n';
    // Each line has 64 characters. One line fewer than the limit holds, plus 54 characters, leaves
    // room for 10 when the limit is a multiple of 64. Of the 100 pasted characters only as many as
    // fit are taken; the paste is cut short, not refused.
    window->edit().set_text(line.repeated(edit_text_limit / 64 - 1) + QString(54, 'a'));
    QApplication::clipboard()->setText(QString(100, 'b'));
    window->edit().moveCursor(QTextCursor::End);
    window->command(cmd::paste);
    EXPECT_EQ(window->edit().length(), edit_text_limit);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
    QCoreApplication::sendEvent(&window->edit(), &key);
    EXPECT_EQ(window->edit().length(), edit_text_limit);
    // The text is made of 'a', 'b' and line ends, so a single 'c' would show that the key got in.
    // The length alone would not, if another character had been dropped for it.
    EXPECT_FALSE(window->edit().text().contains('c'));
}

TEST_F(commands_test, closing_asks_to_save_and_cancel_keeps_the_window) {
    type("x");
    rec.backend.answers = {mb_answer::cancel};
    window->command(cmd::exit);
    EXPECT_FALSE(window->closed());
    // The stop requests are sent only once the window really closes. Sent before the question,
    // they would stop a run although the user chose to stay.
    EXPECT_EQ(kelva_stop_requested, 0);
    EXPECT_EQ(prog_stop_requested, 0);

    rec.backend.answers = {mb_answer::no};
    bool signalled = false;
    QObject::connect(window.get(), &main_window::window_closed, [&] { signalled = true; });
    // Closing the window directly asks the same question as the Exit command, hence two boxes in
    // all, one for each attempt.
    window->close();
    EXPECT_TRUE(window->closed());
    EXPECT_TRUE(signalled);
    EXPECT_EQ(kelva_stop_requested, 1);
    EXPECT_EQ(prog_stop_requested, 1);
    EXPECT_EQ(rec.backend.boxes().size(), 2u);
}

TEST_F(commands_test, end_of_session_asks_the_same_question_and_keeps_the_window) {
    type("x");
    rec.backend.answers = {mb_answer::cancel};
    // The result says whether the session may end. Only the question is asked here: even after No
    // the window stays open, as the session may still be kept going elsewhere.
    EXPECT_FALSE(window->query_end_session());
    rec.backend.answers = {mb_answer::no};
    EXPECT_TRUE(window->query_end_session());
    EXPECT_FALSE(window->closed());
    ASSERT_EQ(rec.backend.boxes().size(), 2u);
    EXPECT_EQ(rec.backend.boxes()[1].text, "Save current changes: (untitled)");
}

TEST_F(commands_test, about_box_shows_the_version_stays_on_escape_and_closes_with_its_button) {
    dialog_script dialogs;
    bool names_version = false, stayed = false, closed = false;
    // Runs while the box is open inside the About command. The findings are kept in locals and
    // checked after the command returns, when the box is gone.
    dialogs.actions.push_back([&](QDialog& d) {
        for (const QLabel* label : d.findChildren<QLabel*>()) names_version |= label->text().contains(QZ_VERSION);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // A plain QDialog is rejected by Escape, so the box has to handle this key itself to stay
        // visible.
        QCoreApplication::sendEvent(&d, &escape);
        stayed = d.isVisible();
        dynamic_cast<about_box&>(d).ok_button()->click();
        closed = !d.isVisible();
    });
    window->command(cmd::about);
    EXPECT_EQ(dialogs.seen, std::vector<std::string>{"AboutBox"});
    EXPECT_TRUE(names_version);
    EXPECT_TRUE(stayed) << "Escape closed the box";
    EXPECT_TRUE(closed);
}

TEST_F(commands_test, redo_find_and_the_status_bar) {
    type("alpha beta\nbeta");
    // The typed text went in with one insertion and is one undo step, so a single Undo empties the
    // window.
    window->command(cmd::undo);
    EXPECT_EQ(text(), "");
    window->command(cmd::redo);
    EXPECT_EQ(text(), "alpha beta\nbeta");
    // Redo's key works once there is something to redo, whatever the Edit
    // items were when the popup was last opened or an accelerator pressed.
    window->init_menu_popup(popup_at::edit);
    EXPECT_FALSE(window->menu_item(cmd::redo)->isEnabled());
    window->command(cmd::undo);
    // The popup is not opened again after the Undo, so the item must follow the control's state by
    // itself; a grayed action would ignore its shortcut.
    EXPECT_TRUE(window->menu_item(cmd::redo)->isEnabled());
    EXPECT_TRUE(window->menu_item(cmd::undo)->isEnabled() == window->edit().can_undo());
    window->command(cmd::redo);

    // Find from the cursor, round to the start; a text that is nowhere
    // beeps and leaves the cursor.
    window->edit().select_range(0, 0);
    dialog_script dialogs;
    dialogs.actions.push_back([](QDialog& d) {
        dynamic_cast<QInputDialog&>(d).setTextValue("beta");
        d.accept();
    });
    window->command(cmd::find);
    EXPECT_EQ(dialogs.seen, std::vector<std::string>{"Find"});
    // In "alpha beta\nbeta" the two matches start at 6 and 11. The first search from 0 finds 6,
    // Find Next finds 11, and the one after that finds nothing further on and comes round to 6.
    EXPECT_EQ(window->edit().textCursor().selectionStart(), 6);
    window->command(cmd::find_next);
    EXPECT_EQ(window->edit().textCursor().selectionStart(), 11);
    window->command(cmd::find_next);
    EXPECT_EQ(window->edit().textCursor().selectionStart(), 6);
    dialogs.actions.push_back([](QDialog& d) {
        dynamic_cast<QInputDialog&>(d).setTextValue("gamma");
        d.accept();
    });
    window->command(cmd::find);
    EXPECT_EQ(window->edit().textCursor().selectionStart(), 6);
    EXPECT_EQ(rec.backend.services(), std::vector<std::string>{"beep"});
    EXPECT_EQ(window->statusBar()->currentMessage(), "Not found: gamma");

    // The cursor's line and column, and the modified mark.
    auto shown = [&] {
        QStringList texts;
        for (const QLabel* label : window->statusBar()->findChildren<QLabel*>())
            if (label->objectName() != "run progress") texts << label->text();
        return texts.join('|').toStdString();
    };
    // The second line starts at position 11, so position 13 is two characters into it, and columns
    // count from 1: column 3.
    window->edit().select_range(13, 13);
    EXPECT_EQ(shown(), "Line 2, Col 3|Modified");
    write_file("saved.qz", "");
    dialogs.actions.push_back(type_and_ok("saved.qz"));
    // The text has no name yet, so Save opens the name dialog; saved.qz already exists, and the
    // Yes is for the replace question.
    rec.backend.answers = {mb_answer::yes};
    window->command(cmd::save);
    EXPECT_EQ(shown(), "Line 2, Col 3|");

    // Tab stops every eight characters; the column counts them.
    EXPECT_DOUBLE_EQ(window->edit().tabStopDistance(),
                     8 * QFontMetricsF(window->edit().font()).horizontalAdvance(' '));
    window->edit().set_text("ab\tc\t");
    struct row {
        int position;
        const char* shown;
    };
    // Columns as displayed in "ab\tc\t". After "ab" the cursor is in column 3; the tab moves it to
    // the next stop, column 9; "c" takes it to 10 and the second tab to 17. Counting characters
    // would give 4, 5 and 6 for the last three.
    for (const row r : {row{2, "Line 1, Col 3|"}, row{3, "Line 1, Col 9|"}, row{4, "Line 1, Col 10|"},
                        row{5, "Line 1, Col 17|"}}) {
        window->edit().select_range(r.position, r.position);
        EXPECT_EQ(shown(), r.shown) << r.position;
    }
}

TEST_F(commands_test, the_view_follows_the_cursor_to_the_end_of_a_long_paste) {
    window->resize(600, 400);
    // The window is given a size and shown so that the viewport and scroll bar have real
    // dimensions to check.
    window->show();
    QApplication::clipboard()->setText(QString("0123456789 pasted\n").repeated(60000));
    window->command(cmd::paste);
    QScrollBar* bar = window->edit().verticalScrollBar();
    // The cursor ends after the pasted text, so the view must have scrolled well down. cursorRect
    // is in viewport coordinates, so lying inside the viewport's rectangle means the cursor is
    // visible.
    EXPECT_GT(bar->value(), bar->maximum() / 2);
    EXPECT_TRUE(window->edit().viewport()->rect().contains(window->edit().cursorRect()));
}

TEST_F(commands_test, line_numbers_and_go_to_line) {
    type("one\ntwo\nthree\nfour");
    edit_control& edit = window->edit();
    EXPECT_TRUE(edit.line_numbers_shown());
    // Four lines need one digit, yet the gutter is at least three digits wide.
    EXPECT_GE(edit.gutter_width(), 3 * edit.fontMetrics().horizontalAdvance('9'));
    // The text starts right of the gutter.
    const int text_left = edit.viewport()->x();
    EXPECT_GE(text_left, edit.gutter_width());
    edit.show_line_numbers(false);
    EXPECT_EQ(edit.gutter_width(), 0);
    // Hiding the gutter gives the text back its whole width: three digits and 8 pixels. A change
    // to the gutter's margin must be made here too.
    EXPECT_EQ(edit.viewport()->x(), text_left - edit.fontMetrics().horizontalAdvance('9') * 3 - 8);
    edit.show_line_numbers(true);

    // Ctrl+G asks for the line; a line past the end goes to the last.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    struct row {
        int asked;
        int line;
    };
    for (const row r : {row{2, 2}, row{1, 1}, row{4, 4}}) {
        dialog_script dialogs;
        dialogs.actions.push_back([&](QDialog& d) {
            auto& ask = dynamic_cast<QInputDialog&>(d);
            // The dialog's upper bound is the number of lines, so a line past the end cannot be
            // entered there; that case is tried through go_to_line below.
            EXPECT_EQ(ask.intMaximum(), 4);
            ask.setIntValue(r.asked);
            d.accept();
        });
        QTest::keyClick(&edit, Qt::Key_G, Qt::ControlModifier);
        EXPECT_EQ(dialogs.seen, std::vector<std::string>{"Go to line"});
        EXPECT_EQ(edit.textCursor().blockNumber() + 1, r.line);
        EXPECT_EQ(edit.textCursor().positionInBlock(), 0);
    }
    edit.go_to_line(99);
    // blockNumber counts from 0, so 3 is the fourth and last line; the loop above adds 1 for the
    // same reason.
    EXPECT_EQ(edit.textCursor().blockNumber(), 3);
}

TEST_F(commands_test, a_file_changed_elsewhere_is_told_once_and_save_asks_before_writing_over_it) {
    open_named("watched.qz", "# first\n");
    // Lists the boxes of the whole test so far. They are not cleared between steps, so the checks
    // use the last entry or the growth in number.
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& b : rec.backend.boxes()) out.push_back(b.text);
        return out;
    };
    // Written by another program twice in a row: one question; No keeps the editor's text.
    write_file("watched.qz", "# second\n");
    write_file("watched.qz", "# second, longer\n");
    rec.backend.answers = {mb_answer::no};
    // Runs the event loop, without which notice of the change could not arrive. The answer is
    // queued beforehand because the question comes up during the wait. Both writes are done by
    // then and must lead to one box.
    QTest::qWait(1000);
    EXPECT_EQ(texts(), std::vector<std::string>{"watched.qz was changed by another program.\nReload it?"});
    EXPECT_EQ(text(), "# first\n");

    // Save asks first; No writes nothing, Yes writes the editor's text.
    rec.backend.answers = {mb_answer::no};
    // Declining the reload does not settle the matter: the disk still differs from what the editor
    // loaded, so Save has to ask. Refused, it returns 0 as a cancelled save does.
    EXPECT_EQ(window->command(cmd::save), 0);
    EXPECT_EQ(read_file("watched.qz"), "# second, longer\n");
    EXPECT_EQ(texts().back(), "watched.qz was changed by another program.\nSave over it?");
    rec.backend.answers = {mb_answer::yes};
    EXPECT_EQ(window->command(cmd::save), 1);
    EXPECT_EQ(read_file("watched.qz"), "# first\n");
    // The editor's own save is no change elsewhere; a later one reloads on Yes.
    const size_t asked = texts().size();
    // Leaves time for a late notice of the editor's own save, which must not be taken for another
    // program's. The second Save then shows that the file as just written counts as known.
    QTest::qWait(600);
    EXPECT_EQ(texts().size(), asked);
    EXPECT_EQ(window->command(cmd::save), 1);
    EXPECT_EQ(texts().size(), asked);
    write_file("watched.qz", "# third\n");
    rec.backend.answers = {mb_answer::yes};
    QTest::qWait(1000);
    EXPECT_EQ(texts().size(), asked + 1);
    EXPECT_EQ(text(), "# third\n");
    // After the reload the text is the same as the file, so there is nothing left to save.
    EXPECT_FALSE(window->text_modified());
}

TEST_F(commands_test, font_size_follows_ctrl_plus_minus_and_wheel_and_is_kept_for_the_next_window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    edit_control& edit = window->edit();
    // The size is kept from one window to the next, so the starting value may come from earlier
    // use; the checks below count from it and not from a fixed number.
    const int start = edit.font_size();
    ASSERT_GT(start, font_size_least);
    // On many keyboards plus is the shifted equals key, so both keys enlarge, by one step each.
    QTest::keyClick(&edit, Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(edit.font_size(), start + 2);
    QTest::keyClick(&edit, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(edit.font_size(), start + 1);
    // A wheel notch is 120 units, so 240 is two notches up: from start + 1 to start + 3.
    QWheelEvent wheel(QPointF(10, 10), edit.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(edit.viewport(), &wheel);
    EXPECT_EQ(edit.font_size(), start + 3);
    // Tab stops stay eight characters of the new font.
    EXPECT_DOUBLE_EQ(edit.tabStopDistance(), 8 * QFontMetricsF(edit.font()).horizontalAdvance(' '));
    // An out-of-range size is brought to the nearest bound, not ignored.
    edit.set_font_size(1000);
    EXPECT_EQ(edit.font_size(), font_size_most);
    edit.set_font_size(start + 3);
    // The first window is destroyed before the second is built, so the size can only come from
    // what was kept outside the window.
    window.reset();
    window = std::make_unique<main_window>();
    EXPECT_EQ(window->edit().font_size(), start + 3);
}

}  // namespace
