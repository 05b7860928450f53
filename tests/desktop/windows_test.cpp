// The editor's keys and windows as a user meets them under a window
// manager: Redo's key works from the start, Escape out of a menu gives the
// keys back to the text, the About box stays on Escape
// and closes with its button, the Results window shows a whole plot on a
// screen of 1280 x 800 however many columns, also at a scale factor of 2.
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdio>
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

TEST(editor_keys, escape_out_of_a_menu_gives_the_keys_back_to_the_text) {
    temp_dir dir;
    write_file(dir.file("menu.qz"), "# a\n");
    QProcess editor;
    const WId main = start_editor(editor, dir.path, "menu.qz");
    ASSERT_NE(main, 0u);
    xdotool({"key", "ctrl+End", "alt+f"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdotool({"key", "Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdotool({"type", "xn"});
    xdotool({"key", "ctrl+s"});
    EXPECT_EQ(wait_for_content(dir.file("menu.qz"), "# a\nxn"), "# a\nxn");
    xdotool({"key", "ctrl+q"});
    if (!editor.waitForFinished(5000)) {
        editor.kill();
        editor.waitForFinished();
    }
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

// A script of `columns` codomain columns that trains in a moment.
std::string columns_script(int columns) {
    auto each = [&](const std::string& item) {
        std::string line;
        for (int c = 0; c <= columns; ++c) line += (c ? " " : "") + item;
        return line + "\n";
    };
    std::string s = "function domain dimension = 1\ncodomain dimension = " + std::to_string(columns) +
                    "\nquantization = " + each("8") + "coding = " + each("12:3");
    s += "largest = " + each("1") + "smallest = " + each("0") + "training set size = 8\ntraining set =";
    for (int i = 0; i < 8; ++i) s += "  " + each(std::to_string(i / 8.0));
    s += "test set size = 3\ntest set =";
    for (const char* v : {"0.1", "0.5", "0.9"}) s += "  " + each(v);
    return s + "tree\nsize = 64\nmin correct = 8\nmax epochs = 20\nvote = 1\n";
}

struct results_case {
    const char* name;
    int columns;
    int scale;
};

void PrintTo(const results_case& c, std::ostream* out) { *out << c.name; }

const results_case results_cases[] = {
    {"one_column", 1, 1},
    {"two_columns", 2, 1},
    {"four_columns", 4, 1},
    {"one_column_at_scale_2", 1, 2},
};

class results_on_the_screen : public ::testing::TestWithParam<results_case> {};

TEST_P(results_on_the_screen, the_window_holds_a_whole_plot_on_the_screen_and_leaves_the_keyboard) {
    const results_case& c = GetParam();
    temp_dir dir;
    write_file(dir.file("columns.qz"), columns_script(c.columns));
    QProcess editor;
    const WId main = start_editor(editor, dir.path, "columns.qz", {QString("QT_SCALE_FACTOR=%1").arg(c.scale)});
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(start_run(main, "columns"));
    const WId testing = answer("QZ", main);
    ASSERT_NE(testing, 0u);
    ASSERT_NE(answer("QZ", testing), 0u);
    const WId results = wait_for_window("^Results$");
    ASSERT_NE(results, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QRect at = geometry_of(results);
    // About 340 x 320 for a plot with its line, in the screen's pixels.
    EXPECT_GE(at.width(), 340 * c.scale);
    EXPECT_GE(at.height(), 320 * c.scale);
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
    EXPECT_EQ(active_window(), main) << "the Results window took the keyboard";
    std::printf("[ figures  ] %s: Results at %d,%d, %d x %d\n", c.name, at.x(), at.y(), at.width(), at.height());
    xdotool({"windowactivate", "--sync", QString::number(main)});
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(editor.waitForFinished(20000));
}

INSTANTIATE_TEST_SUITE_P(columns, results_on_the_screen, ::testing::ValuesIn(results_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
