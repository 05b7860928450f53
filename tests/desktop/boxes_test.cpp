// The editor's boxes and dialogs meeting the boxes of a run, under a window
// manager and driven through the X server: a box the user opens during
// training stays answerable when training ends, the run's next box waits
// until it is closed and then comes up answerable too, and the run goes to
// its end (or, after OK to the quit question, the editor ends).
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_support.h"
#include "tests/support/test_files.h"

namespace {

// Training takes about this long in qz.
constexpr double training_s = 1.5;

struct editor_box {
    const char* name;
    QStringList opens;   // keys in the main window that open it
    const char* title;   // its window's name
    QStringList closes;  // keys that answer it
    bool ends_editor;    // the answer closes the editor
};

void PrintTo(const editor_box& b, std::ostream* out) { *out << b.name; }

const editor_box editor_boxes[] = {
    {"quit_question_cancel", {"alt+F4"}, "zeRada", {"Escape"}, false},
    {"quit_question_ok", {"alt+F4"}, "zeRada", {"Return"}, true},
    {"about", {"alt+h", "a"}, "zeRada", {"Return"}, false},
    {"find", {"ctrl+f"}, "Find", {"Escape"}, false},
    {"open", {"ctrl+o"}, "zeRada", {"Escape"}, false},
    {"save_as", {"ctrl+shift+s"}, "zeRada", {"Escape"}, false},
    {"already_processing", {"F5"}, "zeRada", {"Return"}, false},
};

class box_during_a_run : public ::testing::TestWithParam<editor_box> {};

TEST_P(box_during_a_run, stays_answerable_and_the_runs_next_box_waits_for_it) {
    const editor_box& b = GetParam();
    temp_dir dir;
    write_file(dir.file("boxes.qz"), training_script(epochs_for_seconds(training_s)));
    QProcess editor;
    const WId main = start_editor(editor, dir.path, "boxes.qz");
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(start_run(main, "boxes"));
    ASSERT_TRUE(wait_until_active(main));

    QStringList opens = {"key"};
    opens << b.opens;
    xdotool(opens);
    const WId box = wait_for_active(b.title, main);
    ASSERT_NE(box, 0u) << "the box did not come";
    // Past the end of training: "Testing program" waits behind the box.
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * training_s + 1));
    EXPECT_FALSE(window_shown("^QZ$")) << "the run's box came up over the editor's";
    EXPECT_EQ(active_window(), box);

    QStringList closes = {"key"};
    closes << b.closes;
    xdotool(closes);
    if (!b.ends_editor) {
        const WId testing = answer("QZ", box);
        ASSERT_NE(testing, 0u) << "no \"Testing program\" after the box";
        EXPECT_NE(answer("QZ", testing), 0u) << "no \"Completed program\"";
        EXPECT_NE(wait_for_window("^Results$"), 0u);
        EXPECT_GT(size_of(dir.file("boxes.out")), 0);
        xdotool({"windowactivate", "--sync", QString::number(main)});
        xdotool({"key", "ctrl+q"});
    }
    // After OK to the quit question the program ends with the run, its
    // remaining boxes passed over as closing passes them over.
    EXPECT_TRUE(editor.waitForFinished(20000));
    EXPECT_EQ(editor.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(boxes, box_during_a_run, ::testing::ValuesIn(editor_boxes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
