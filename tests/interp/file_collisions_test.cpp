// Files of a run that would overwrite one another.
#include "interp/outputs/file_collisions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Each case hands the search one pair of names for files on disk, reached by an equal path, by dot
// segments, by a hard link or by a symbolic link. A name that does not exist yet can still
// collide, so comparing existing files alone would not be enough.
TEST(FileCollisions, OneFileUnderAnyNameIsFound) {
    temp_dir dir;
    write_file(dir.file("s.qz"), "script\n");
    write_file(dir.file("other"), "other\n");
    fs::create_directory(dir.file("sub"));
    fs::create_hard_link(dir.file("s.qz"), dir.file("hard"));
    fs::create_symlink(dir.file("s.qz"), dir.file("soft"));
    // A link to a directory, so that sub/new and subway/new share a parent while neither file
    // exists.
    fs::create_symlink(dir.file("sub"), dir.file("subway"));
    struct collision_case {
        std::string first;
        std::string second;
        bool second_written;
        bool collide;
    };
    const std::vector<collision_case> cases = {
        {dir.file("s.qz"), dir.file("s.qz"), true, true},
        {dir.file("s.qz"), dir.path + "/./sub/../s.qz", true, true},
        {dir.file("s.qz"), dir.file("hard"), true, true},
        {dir.file("s.qz"), dir.file("soft"), true, true},
        {dir.file("new"), dir.path + "/sub/../new", true, true},    // neither exists yet
        {dir.file("sub/new"), dir.file("subway/new"), true, true},  // nor here, through a link
        {dir.file("s.qz"), dir.file("other"), true, false},
        {dir.file("s.qz"), dir.file("new"), true, false},
        {dir.file("new"), dir.file("sub/new"), true, false},
        {dir.file("s.qz"), dir.file("s.qz"), false, false},  // both only read
    };
    for (const collision_case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        // The first file is only read in each case, so a collision hangs on whether the second is
        // written. The last case pairs s.qz with itself unwritten and expects none.
        std::vector<run_file> files = {{"the script", c.first, false}, {"the other", c.second, c.second_written}};
        std::optional<std::pair<size_t, size_t>> found = find_file_collision(files);
        EXPECT_EQ(found.has_value(), c.collide);
    }
    // The search may only look: the script keeps its text and no file is made under a name that
    // was merely asked about.
    EXPECT_EQ(read_file(dir.file("s.qz")), "script\n");
    EXPECT_FALSE(fs::exists(dir.file("new")));
}

// A stream is one file only with a stream of the same device and inode;
// against a file, even the one it is open on, it is none.
TEST(FileCollisions, AStreamCollidesOnlyWithTheSameStream) {
    temp_dir dir;
    write_file(dir.file("log"), "log\n");
    // The fifo is only named here and not opened, since opening one end for reading or writing
    // alone waits for the other end.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.file("fifo"), dir.file("to_fifo"));
    // Two separate opens give different descriptor numbers on one inode, so the pair of them
    // matches by device and inode and not by name.
    const int first = ::open(dir.file("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int second = ::open(dir.file("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(first >= 0 && second >= 0 && null >= 0);
    auto fd = [](int n) { return "/proc/self/fd/" + std::to_string(n); };
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"/dev/null", "/dev/null", true},
        {"/dev/null", fd(null), true},
        {dir.file("fifo"), dir.file("to_fifo"), true},
        {fd(first), "/dev/fd/" + std::to_string(first), true},
        {fd(first), fd(second), true},  // one file under two descriptors
        {"/dev/null", "/dev/zero", false},
        {fd(first), dir.file("log"), false},  // a stream and a file
        {dir.file("fifo"), dir.file("new"), false},
        {fd(998), fd(999), false},  // not open: refused by their checks
    };
    for (const auto& [a, b, collide] : cases) {
        SCOPED_TRACE(a + " / " + b);
        // Asked both ways round, because a stream against a file must give the same answer
        // whichever comes first.
        EXPECT_EQ(same_file(a, b), collide);
        EXPECT_EQ(same_file(b, a), collide);
    }
    // Closed only after the loop, as the /proc/self/fd names lead to these files only while the
    // descriptors are open.
    for (int n : {first, second, null}) ::close(n);
}

// Two pairs collide, entries 1 and 4 on out and entries 2 and 3 on trees. The expected answer is 2
// and 3, because the pair completed earliest in the list wins: entry 3 comes before entry 4.
TEST(FileCollisions, TheFirstPairIsNamedInOneMessage) {
    recording_scope rec;
    const std::vector<run_file> files = {{"the script", "a.qz", false},
                                         {"the result file", "out"},
                                         {"the tree save file", "trees"},
                                         {"the code save file", "./trees"},
                                         {"the report file", "out"}};
    EXPECT_EQ(find_file_collision(files), (std::pair<size_t, size_t>{2, 3}));
    // A made-up handle, there only to show that the owner reaches the message box.
    platform_window const owner = reinterpret_cast<platform_window>(0x5);
    EXPECT_FALSE(run_files_distinct(owner, files));
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("the code save file './trees' names the same file as the tree save file 'trees'\n",
                              "QZ File Error", mb_icon::none));
    EXPECT_TRUE(boxes[0].has_owner);
    // The first three names differ, so the call succeeds and the count below stays at the one box
    // shown before.
    EXPECT_TRUE(run_files_distinct(owner, {files[0], files[1], files[2]}));
    EXPECT_EQ(rec.backend.boxes().size(), 1u);
}

}  // namespace
