// The editor's keys and windows as a user meets them under a window
// manager: Redo's key works from the start, the About box stays on Escape
// and closes with its button.
#include <gtest/gtest.h>

#include <QProcess>
#include <string>
#include <thread>

#include "tests/desktop/desktop_support.h"
#include "tests/support/test_files.h"

namespace {

// Waits until `path` holds `bytes`; gives what it holds at the end.
std::string wait_for_content(const std::string& path, const std::string& bytes, double bound_s = 10) {
    const auto start = clock_type::now();
    std::string now = read_file(path);
    while (now != bytes && seconds_since(start) < bound_s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = read_file(path);
    }
    return now;
}

TEST(editor_keys, ctrl_y_redoes_what_undo_took_back_without_the_edit_menu_opened) {
    temp_dir dir;
    write_file(dir.file("keys.qz"), "# a\n");
    QProcess editor;
    const WId main = start_editor(editor, dir.path, "keys.qz");
    ASSERT_NE(main, 0u);
    xdotool({"key", "ctrl+End"});
    xdotool({"type", "xyz"});
    // Undo by the key its item names, which updates the Edit items as
    // opening the popup does.
    xdotool({"key", "alt+BackSpace", "ctrl+s"});
    EXPECT_EQ(wait_for_content(dir.file("keys.qz"), "# a\n"), "# a\n");
    xdotool({"key", "ctrl+y", "ctrl+s"});
    EXPECT_EQ(wait_for_content(dir.file("keys.qz"), "# a\nxyz"), "# a\nxyz");
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(editor.waitForFinished(20000));
}

TEST(editor_keys, the_about_box_stays_on_escape_and_closes_with_its_button) {
    temp_dir dir;
    write_file(dir.file("about.qz"), "# a\n");
    QProcess editor;
    const WId main = start_editor(editor, dir.path, "about.qz");
    ASSERT_NE(main, 0u);
    xdotool({"key", "alt+h", "a"});
    const WId about = wait_for_active("zeRada", main);
    ASSERT_NE(about, 0u);
    xdotool({"key", "Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(active_window(), about) << "Escape closed the About box";
    xdotool({"key", "Return"});
    EXPECT_EQ(wait_for_active(name_of(main), about, 10), main);
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(editor.waitForFinished(20000));
}

}  // namespace
