// The three file dialogs with typed names, the list box of "FileOpen", and
// the replace question of saving and of the output file.
#include <QCoreApplication>
#include <QDir>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/recording.h"
#include "shell/dir_listing.h"
#include "shell/edit_control.h"
#include "shell/editor_files.h"
#include "shell/elided_label.h"
#include "shell/file_dialogs.h"
#include "tests/shell/shell_support.h"
#include "tests/support/message_box.h"

namespace {

// The dialogs are modal, so a test queues an action that works on the dialog while the call is
// blocked, then checks what was left in name, record and existed. A result of 1 means a name was
// taken; 0 means the action ended with the dialog still up.
class file_dialogs_test : public temp_dir_test {
protected:
    // Runs "FileOpen" with `action` acting on it.
    int open_with(std::function<void(file_dialog&)> action) {
        dialog_script dialogs;
        // The action must be queued before the call, which does not return until the dialog is
        // closed. The cast to a reference throws if some other dialog comes up.
        dialogs.actions.push_back([&](QDialog& d) { action(dynamic_cast<file_dialog&>(d)); });
        return open_file_dialog(nullptr, "*.QZ", ".QZ", ddl_directory | ddl_drives, name, record);
    }
    int save_with(const std::string& typed) {
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok(typed));
        return save_file_dialog(nullptr, "*.QZ", ".QZ", existed, name, record);
    }
    // Looks through everything recorded so far, so a test that runs several rounds has to clear
    // the calls to see the beep of one round.
    bool beeped() const {
        auto s = rec.backend.services();
        return std::find(s.begin(), s.end(), "beep") != s.end();
    }
    static std::vector<std::string> entries(const QListWidget& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
        return out;
    }
    static void choose(file_dialog& d, const std::string& entry) {
        auto found = d.file_list()->findItems(QString::fromStdString(entry), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << entry;
        d.file_list()->setCurrentItem(found[0]);
    }
    // The current directory belongs to the process and the open dialog moves it, so it counts as
    // one of the results.
    std::string cwd() const { return QDir::currentPath().toStdString(); }

    recording_scope rec;
    std::string name = "unchanged";
    file_record record;
    bool existed = false;
};

TEST_F(file_dialogs_test, open_finds_a_typed_name_as_typed_then_with_the_extension) {
    struct row {
        std::vector<std::string> files;
        std::string typed, chosen;
    };
    // The name as typed wins: with both files present "demo" stays "demo". Only without it is the
    // extension tried, and the name given back is the one on disk, so "demo" can give "demo.qz"
    // and not "demo.QZ".
    const std::vector<row> rows = {
        {{"demo", "demo.QZ"}, "demo", "demo"},
        {{"demo.QZ"}, "demo", "demo.QZ"},
        {{"demo.qz"}, "demo", "demo.qz"},  // the extension in another case
        {{"a.b"}, "a.b", "a.b"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed + " -> " + r.chosen);
        // A "demo" left from the first row would be found as typed in the second and hide the
        // search with the extension.
        std::filesystem::remove_all(path("case"));
        std::filesystem::create_directory(path("case"));
        QDir::setCurrent(QString::fromStdString(path("case")));
        for (const auto& f : r.files) write_file("case/" + f, "x");
        EXPECT_EQ(open_with([&](file_dialog& d) {
                      d.name_field()->setText(QString::fromStdString(r.typed));
                      d.press_ok();
                  }),
                  1);
        EXPECT_EQ(name, r.chosen);
        EXPECT_EQ(record.full_path, path("case/" + r.chosen));
    }
}

TEST_F(file_dialogs_test, open_takes_a_full_path_and_leaves_the_directory) {
    std::filesystem::create_directory(path("far"));
    write_file("far/x.QZ", "x");
    EXPECT_EQ(open_with([&](file_dialog& d) {
                  d.name_field()->setText(QString::fromStdString(path("far/x")));
                  d.press_ok();
              }),
              1);
    // The path is split: name gets the last part and the record the whole of it, both with the
    // extension that was found.
    EXPECT_EQ(name, "x.QZ");
    EXPECT_EQ(record.full_path, path("far/x.QZ"));
    EXPECT_EQ(cwd(), dir_);
}

TEST_F(file_dialogs_test, open_refuses_a_missing_name_with_a_beep_and_stays) {
    bool stayed = false;
    std::string field;
    EXPECT_EQ(open_with([&](file_dialog& d) {
                  d.name_field()->setText("missing");
                  d.press_ok();
                  // Taken inside the action, since the dialog is gone once the call returns.
                  stayed = d.isVisible();
                  field = d.name_field()->text().toStdString();
              }),
              0);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(field, "missing");
    EXPECT_TRUE(beeped());
    EXPECT_EQ(name, "unchanged");
}

TEST_F(file_dialogs_test, open_moves_into_a_typed_directory_and_keeps_the_pattern) {
    std::filesystem::create_directories(path("sub/deeper"));
    write_file("sub/in.QZ", "x");
    write_file("sub/other.txt", "x");
    for (const std::string typed : {"sub", "sub/"}) {
        SCOPED_TRACE(typed);
        // The round before moved into sub, where a second "sub" would not be found.
        QDir::setCurrent(QString::fromStdString(dir_));
        std::vector<std::string> listed;
        std::string field, shown_dir;
        open_with([&](file_dialog& d) {
            d.name_field()->setText(QString::fromStdString(typed));
            d.press_ok();
            field = d.name_field()->text().toStdString();
            listed = entries(*d.file_list());
            shown_dir = d.directory_text()->text().toStdString();
        });
        EXPECT_EQ(cwd(), path("sub"));
        EXPECT_EQ(shown_dir, path("sub"));
        EXPECT_EQ(field, "*.QZ");
        // other.txt is filtered out, but the pattern does not apply to the bracketed entries, so
        // deeper shows under "*.QZ" too. The files come first.
        EXPECT_EQ(listed, (std::vector<std::string>{"in.QZ", "[..]", "[deeper]", "[-/-]"}));
        EXPECT_FALSE(beeped());
    }
}

TEST_F(file_dialogs_test, open_takes_a_typed_wildcard_as_the_new_pattern) {
    write_file("a.txt", "x");
    write_file("b.QZ", "x");
    std::filesystem::create_directory(path("sub"));
    write_file("sub/c.txt", "x");
    std::vector<std::string> here, there;
    std::string field;
    open_with([&](file_dialog& d) {
        // "*.TXT" finds a.txt because case does not count, while the field keeps the pattern as it
        // was typed.
        d.name_field()->setText("*.TXT");
        d.press_ok();
        here = entries(*d.file_list());
        field = d.name_field()->text().toStdString();
        // The new pattern goes along into a subdirectory.
        d.name_field()->setText("sub");
        d.press_ok();
        there = entries(*d.file_list());
        // Both a directory and a pattern are typed here. As the directory does not exist, the
        // current one stays sub, entered one step before.
        d.name_field()->setText("nowhere/*.QZ");
        d.press_ok();
    });
    EXPECT_EQ(field, "*.TXT");
    EXPECT_EQ(here, (std::vector<std::string>{"a.txt", "[..]", "[sub]", "[-/-]"}));
    EXPECT_EQ(there, (std::vector<std::string>{"c.txt", "[..]", "[-/-]"}));
    EXPECT_TRUE(beeped());  // the missing directory
    EXPECT_EQ(cwd(), path("sub"));
}

TEST_F(file_dialogs_test, open_list_selects_and_double_clicks) {
    std::filesystem::create_directory(path("sub"));
    write_file("sub/pick.QZ", "x");
    std::string selected_dir, after_dbl_dir, selected_file;
    EXPECT_EQ(open_with([&](file_dialog& d) {
                  choose(d, "[sub]");
                  d.list_selection_changed();
                  selected_dir = d.name_field()->text().toStdString();
                  d.list_double_clicked();
                  after_dbl_dir = d.name_field()->text().toStdString();
                  choose(d, "pick.QZ");
                  d.list_selection_changed();
                  selected_file = d.name_field()->text().toStdString();
                  d.list_double_clicked();
              }),
              1);
    EXPECT_EQ(selected_dir, "sub/*.QZ");
    EXPECT_EQ(after_dbl_dir, "*.QZ");
    EXPECT_EQ(selected_file, "pick.QZ");
    EXPECT_EQ(name, "pick.QZ");
    EXPECT_EQ(cwd(), path("sub"));
    EXPECT_EQ(record.full_path, path("sub/pick.QZ"));
}

// A list that took a change of the current entry for a choice would put "first.QZ" in the field
// here and lose the pattern.
TEST_F(file_dialogs_test, moving_the_focus_into_the_list_leaves_the_field_alone) {
    write_file("first.QZ", "x");
    std::string field;
    open_with([&](file_dialog& d) {
        // Tabbing in makes an entry current without choosing it.
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(d.file_list(), &in);
        field = d.name_field()->text().toStdString();
    });
    EXPECT_EQ(field, "*.QZ");
}

TEST_F(file_dialogs_test, ok_buttons_are_disabled_while_the_field_is_empty) {
    for (file_dialog_kind kind : {file_dialog_kind::open, file_dialog_kind::save, file_dialog_kind::output}) {
        // The dialog is built directly and not run, so its state is filled in by hand. The state
        // is declared before the dialog and so outlives it.
        file_dialog_state state;
        state.file_spec = "*.QZ";
        state.default_ext = ".QZ";
        state.record = &record;
        file_dialog d(kind, state, nullptr);
        EXPECT_EQ(d.name_field()->text().toStdString(), "*.QZ");
        EXPECT_TRUE(d.ok_button()->isEnabled());
        d.name_field()->clear();
        EXPECT_FALSE(d.ok_button()->isEnabled());
        d.name_field()->setText("x");
        EXPECT_TRUE(d.ok_button()->isEnabled());
        // One more than the 79 characters that OK reads, so the last one can be typed but does not
        // count.
        EXPECT_EQ(d.name_field()->maxLength(), 80);
    }
}

TEST_F(file_dialogs_test, save_appends_the_extension_only_to_a_bare_part_without_a_dot) {
    struct row {
        std::string typed, chosen;
    };
    // Only the part after the last slash is searched for a dot: "d.x/plain" gets the extension
    // despite the dot in d.x, and "name." gets none because its final dot counts.
    for (const row& r : {row{"name", "name.QZ"}, row{"name.txt", "name.txt"}, row{"name.", "name."},
                         row{"d.x/plain", "plain.QZ"}}) {
        SCOPED_TRACE(r.typed);
        std::filesystem::create_directory(path("d.x"));
        EXPECT_EQ(save_with(r.typed), 1);
        EXPECT_EQ(name, r.chosen);
        EXPECT_FALSE(existed);
        // The dialog creates a new name empty.
        ASSERT_TRUE(std::filesystem::exists(record.full_path));
        EXPECT_EQ(std::filesystem::file_size(record.full_path), 0u);
    }
}

TEST_F(file_dialogs_test, button_one_reads_at_most_79_characters_of_the_field) {
    const std::string kept(79, 'n');
    EXPECT_EQ(save_with(kept + "q"), 1);
    // The extension is added after the cut, so the name is 79 + 3 = 82 characters long.
    EXPECT_EQ(name, kept + ".QZ");

    // The file carries the cut name, so it is found only if the "q" is dropped before the search.
    write_file(kept, "x");
    EXPECT_EQ(open_with([&](file_dialog& d) {
                  d.name_field()->setText(QString::fromStdString(kept + "q"));
                  d.press_ok();
              }),
              1);
    EXPECT_EQ(name, kept);
}

TEST_F(file_dialogs_test, save_refuses_names_that_cannot_be_created) {
    std::filesystem::create_directory(path("dir.QZ"));
    // A pattern, a missing directory, a name taken by a directory, and a path with no name after
    // the slash.
    for (const std::string typed : {"*.QZ", "missing/x", "dir.QZ", "sub/"}) {
        SCOPED_TRACE(typed);
        rec.backend.calls.clear();
        bool stayed = false;
        dialog_script dialogs;
        dialogs.actions.push_back([&](QDialog& d) {
            type_and_ok(typed)(d);
            stayed = d.isVisible();
        });
        EXPECT_EQ(save_file_dialog(nullptr, "*.QZ", ".QZ", existed, name, record), 0);
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(beeped());
    }
    // A star is an ordinary character in a POSIX file name, so without the refusal this file could
    // have been made.
    EXPECT_FALSE(std::filesystem::exists(path("*.QZ")));
}

TEST_F(file_dialogs_test, saving_over_an_existing_file_asks_and_no_leaves_it) {
    write_file("old.QZ", "precious");
    edit_control edit;
    edit.set_text("replacement");
    // The answer is queued before the dialog runs, as the question comes up during the save. The
    // first is no: the file keeps its text and the save reports false.
    rec.backend.answers = {mb_answer::no};
    {
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok("old"));
        EXPECT_FALSE(save_script_file(nullptr, edit, record, name, true));
    }
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("Replace existing old.QZ", "zeRada", mb_icon::question));
    EXPECT_EQ(boxes[0].buttons, mb_buttons::yes_no);
    EXPECT_EQ(read_file("old.QZ"), "precious");

    rec.backend.answers = {mb_answer::yes};
    dialog_script dialogs;
    dialogs.actions.push_back(type_and_ok("old"));
    EXPECT_TRUE(save_script_file(nullptr, edit, record, name, true));
    EXPECT_EQ(read_file("old.QZ"), "replacement");
}

TEST_F(file_dialogs_test, output_file_gives_a_full_path_and_asks_before_replacing) {
    std::string output;
    {
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok("result"));
        EXPECT_TRUE(ask_output_file(nullptr, output));
        EXPECT_EQ(dialogs.seen, std::vector<std::string>{"OutFile"});
    }
    EXPECT_EQ(output, path("result.out"));
    // Choosing a new name creates the file at once, so it exists before any output has been
    // written to it.
    EXPECT_TRUE(exists("result.out"));
    EXPECT_TRUE(rec.backend.boxes().empty());

    write_file("result.out", "earlier run");
    for (mb_answer a : {mb_answer::no, mb_answer::yes}) {
        output.clear();
        rec.backend.calls.clear();
        rec.backend.answers = {a};
        dialog_script dialogs;
        dialogs.actions.push_back(type_and_ok("result.out"));
        EXPECT_EQ(ask_output_file(nullptr, output), a == mb_answer::yes);
        ASSERT_EQ(rec.backend.boxes().size(), 1u);
        EXPECT_EQ(rec.backend.boxes()[0].text, "Replace existing result.out");
        EXPECT_EQ(output, a == mb_answer::yes ? path("result.out") : "");
        // Even after yes the old content is still there, so the call gives out a name and does not
        // empty the file.
        EXPECT_EQ(read_file("result.out"), "earlier run");
    }
}

TEST_F(file_dialogs_test, the_dialogs_show_a_dozen_names_and_the_whole_directory) {
    for (int i = 0; i < 12; ++i) write_file("smooth_experiment_" + std::to_string(10 + i) + ".QZ", "x");
    open_with([&](file_dialog& d) {
        d.show();
        QCoreApplication::processEvents();
        QListWidget& list = *d.file_list();
        ASSERT_GE(list.count(), 12);
        // Every name is seen whole, twelve rows at once.
        EXPECT_GE(list.viewport()->height(), 12 * list.sizeHintForRow(0));
        EXPECT_GE(list.viewport()->width(), list.sizeHintForColumn(0));
        EXPECT_EQ(d.directory_text()->shown_text(), d.directory_text()->text());
        EXPECT_EQ(d.directory_text()->text().toStdString(), dir_);
    });

    // A directory too long for the dialog keeps both ends in sight.
    std::string deep = dir_;
    // Each level adds 31 characters, 248 in all, and has to exist before the next can be made
    // inside it.
    for (int i = 0; i < 8; ++i) {
        deep += "/a_rather_long_directory_name_" + std::to_string(i);
        std::filesystem::create_directory(deep);
    }
    QDir::setCurrent(QString::fromStdString(deep));
    for (bool open : {true, false}) {
        auto look = [&](file_dialog& d) {
            d.show();
            QCoreApplication::processEvents();
            const QString shown = d.directory_text()->shown_text();
            // text keeps the whole path while shown_text holds what fits, so only the second has
            // the ellipsis (U+2026).
            EXPECT_EQ(d.directory_text()->text().toStdString(), deep);
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(shown.startsWith(QString::fromStdString(dir_.substr(0, 4)))) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith("name_7")) << shown.toStdString();
        };
        if (open) {
            open_with(look);
        } else {
            dialog_script dialogs;
            dialogs.actions.push_back([&](QDialog& d) { look(dynamic_cast<file_dialog&>(d)); });
            save_file_dialog(nullptr, "*.QZ", ".qz", existed, name, record);
        }
    }
}

TEST(wildcards, match_as_the_dialogs_do) {
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" matches a name without a dot, but "*.QZ" does not match "demo". In "a*b*c" the stars
    // take "xx" and "yy" of "axxbyyc"; without the final c the pattern has nothing left to match.
    // "?" needs exactly one character, so the empty name fails.
    for (const row& r : {row{"*.QZ", "demo.qz", true}, row{"*.QZ", "demo.QZ", true},
                         row{"*.QZ", "demo.qzx", false}, row{"*.QZ", "demo", false},
                         row{"d?mo.*", "demo.qz", true}, row{"*.*", "noext", true},
                         row{"*", "anything.at.all", true}, row{"a*b*c", "axxbyyc", true},
                         row{"a*b*c", "axxbyy", false}, row{"?", "", false}}) {
        EXPECT_EQ(wildcard_match(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
    }
}

}  // namespace
