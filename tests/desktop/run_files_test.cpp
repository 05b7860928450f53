// Where a run in the editor writes and what a Stop leaves, under a window
// manager and driven through the X server: a script opened from another
// directory during training does not draw the run's save files there; a
// Stop in the middle of training (Escape, Ctrl+Break, the status window's
// button) keeps every old file, says so, and the next run goes to its end.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/desktop/desktop_support.h"
#include "tests/support/test_files.h"

namespace {

constexpr double training_s = 1.5;
constexpr const char* saves = "save coding to \"codes.txt\"\n";
constexpr const char* tree_saves = "save tree to \"trees.txt\"\n";

TEST(run_files, a_script_opened_elsewhere_during_training_leaves_the_runs_files_beside_its_own_script) {
    temp_dir dir;
    const std::string here = dir.file("here"), there = dir.file("there");
    std::filesystem::create_directories(here);
    std::filesystem::create_directories(there);
    write_file(here + "/run.qz", training_script(epochs_for_seconds(training_s), saves, tree_saves));
    write_file(there + "/other.qz", "# another script\n");
    for (const char* name : {"/trees.txt", "/codes.txt"}) write_file(there + name, "kept\n");

    QProcess editor;
    const WId main = start_editor(editor, here, "run.qz");
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(start_run(main, "result"));
    ASSERT_TRUE(wait_until_active(main));
    xdotool({"key", "ctrl+o"});
    ASSERT_NE(wait_for_active("zeRada", main), 0u);
    xdotool({"key", "ctrl+a"});
    xdotool({"type", QString::fromStdString(there + "/other.qz")});
    xdotool({"key", "Return"});
    const WId other = wait_for_window("^zeRada - other\\.qz$");
    ASSERT_EQ(other, main) << "the other script was not opened";

    const WId testing = answer("QZ", main);
    ASSERT_NE(testing, 0u);
    ASSERT_NE(answer("QZ", testing), 0u) << "no \"Completed program\"";
    for (const char* name : {"/trees.txt", "/codes.txt"}) {
        EXPECT_TRUE(read_file(there + name) == "kept\n") << name;
        EXPECT_GT(size_of(here + name), 0) << name;
    }
    EXPECT_GT(size_of(here + "/result.out"), 0);
    xdotool({"windowactivate", "--sync", QString::number(main)});
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(editor.waitForFinished(20000));
}

struct stop_way {
    const char* name;
    QStringList keys;  // in the main window; none: the status window's button
};

void PrintTo(const stop_way& w, std::ostream* out) { *out << w.name; }

const stop_way stop_ways[] = {
    {"escape", {"Escape"}},
    {"ctrl_break", {"ctrl+Break"}},
    {"stop_button", {}},
};

class stop_during_training : public ::testing::TestWithParam<stop_way> {};

// Clicks the Stop button of the status window, at its bottom right.
bool click_stop(WId status) {
    const QRect at = geometry_of(status);
    if (at.width() <= 40 || at.height() <= 20) return false;
    xdotool({"mousemove", "--window", QString::number(status), QString::number(at.width() - 30),
             QString::number(at.height() - 14), "click", "1"});
    return true;
}

TEST_P(stop_during_training, keeps_every_old_file_says_so_and_the_next_run_goes_to_its_end) {
    const stop_way& way = GetParam();
    temp_dir dir;
    write_file(dir.file("stop.qz"), training_script(epochs_for_seconds(training_s), saves, tree_saves));
    for (const char* name : {"trees.txt", "codes.txt", "stop.out"}) write_file(dir.file(name), "old\n");

    QProcess editor;
    const WId main = start_editor(editor, dir.path, "stop.qz");
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(start_run(main, "stop", true));
    ASSERT_TRUE(wait_until_active(main));
    const WId status = wait_for_window("^kelva Status$", 10);
    ASSERT_NE(status, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (way.keys.isEmpty()) {
        ASSERT_TRUE(click_stop(status));
    } else {
        QStringList keys = {"key"};
        keys << way.keys;
        xdotool(keys);
    }
    // "Stopped processing stop.qz", well before training would have ended.
    const auto stopped_at = clock_type::now();
    const WId stopped = wait_for_active("zeRada", main, 10);
    ASSERT_NE(stopped, 0u) << "no box says the run stopped";
    EXPECT_LT(seconds_since(stopped_at), training_s);
    for (const char* name : {"trees.txt", "codes.txt", "stop.out"})
        EXPECT_EQ(read_file(dir.file(name)), "old\n") << name;
    xdotool({"key", "Return"});
    EXPECT_EQ(editor.state(), QProcess::Running);

    ASSERT_TRUE(start_run(main, "stop", true));
    const WId testing = answer("QZ", main);
    ASSERT_NE(testing, 0u) << "the next run did not train to its end";
    ASSERT_NE(answer("QZ", testing), 0u) << "no \"Completed program\"";
    for (const char* name : {"trees.txt", "codes.txt", "stop.out"}) {
        const std::string now = read_file(dir.file(name));
        EXPECT_TRUE(now != "old\n" && !now.empty()) << name;
    }
    xdotool({"windowactivate", "--sync", QString::number(main)});
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(editor.waitForFinished(20000));
}

INSTANTIATE_TEST_SUITE_P(ways, stop_during_training, ::testing::ValuesIn(stop_ways),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
