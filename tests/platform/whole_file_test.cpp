// Writing a file whole: replaced only once complete, in place where it must
// be, never left half-written or beside a temporary.
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

constexpr int cannot_drop = 125;

// Runs `body` in a child process and gives its exit code; `as_nobody`
// drops to a user without write permission first (the code is then
// cannot_drop when that is not possible).
int in_child(const std::function<int()>& body, bool as_nobody = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && !become_unprivileged()) ::_exit(cannot_drop);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t mode_of(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(WholeFile, ReplacesTheContentKeepingThePermissionsAndNoTemporary) {
    temp_dir dir;
    const std::string old_file = dir.file("old"), new_file = dir.file("new");
    write_file(old_file, "a much longer old text\n");
    ::chmod(old_file.c_str(), 0640);

    for (const std::string& path : {old_file, new_file}) {
        whole_file_result r = whole_file_write(path.c_str(), "new\r\n");
        EXPECT_EQ(r.error, 0);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(read_file(path), "new\r\n");
    }
    EXPECT_EQ(mode_of(old_file), 0640u);
    EXPECT_EQ(whole_file_write(old_file.c_str(), "").error, 0);
    EXPECT_EQ(read_file(old_file), "");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"new", "old"}));
}

TEST(WholeFile, ASymbolicLinkIsFollowedAndStays) {
    temp_dir dir;
    fs::create_directory(dir.file("sub"));
    write_file(dir.file("sub/real"), "old\n");
    fs::create_symlink("sub/real", dir.file("link"));
    fs::create_symlink("sub/made", dir.file("dangling"));

    EXPECT_EQ(whole_file_check(dir.file("link").c_str()), 0);
    EXPECT_EQ(whole_file_check(dir.file("dangling").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir.file("sub/made")));

    EXPECT_EQ(whole_file_write(dir.file("link").c_str(), "new\n").error, 0);
    EXPECT_EQ(whole_file_write(dir.file("dangling").c_str(), "made\n").error, 0);
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));
    EXPECT_EQ(read_file(dir.file("sub/real")), "new\n");
    EXPECT_EQ(read_file(dir.file("sub/made")), "made\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "link", "sub"}));
}

TEST(WholeFile, TheCheckCreatesAndEmptiesNothing) {
    temp_dir dir;
    write_file(dir.file("kept"), "text\n");
    fs::create_directory(dir.file("sub"));
    struct check_case {
        std::string path;
        int error;
    };
    const std::vector<check_case> cases = {
        {dir.file("kept"), 0},
        {dir.file("missing"), 0},
        {dir.file("no/such/dir/file"), ENOENT},
        {dir.file("sub"), EISDIR},
        {dir.file("kept/below"), ENOTDIR},
        {"/dev/null", 0},
        {dir.file(std::string(300, 'n')), ENAMETOOLONG},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(whole_file_check(c.path.c_str()), c.error);
    }
    EXPECT_EQ(read_file(dir.file("kept")), "text\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"kept", "sub"}));
}

TEST(WholeFile, FilesThatAreNoRegularFilesAreWrittenInPlace) {
    EXPECT_EQ(whole_file_write("/dev/null", "text").error, 0);
    whole_file_result full = whole_file_write("/dev/full", "text");
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_TRUE(full.opened);

    temp_dir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without a reader it is refused at once, neither check nor write waits.
    EXPECT_EQ(whole_file_check(fifo.c_str()), ENXIO);
    EXPECT_EQ(whole_file_write(fifo.c_str(), "nobody reads\n").error, ENXIO);
    // With one, the check keeps the FIFO open for the write, so that the
    // reader sees one text and one end.
    int reader_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_fd, 0);
    EXPECT_EQ(whole_file_check(fifo.c_str()), 0);
    EXPECT_EQ(whole_file_write(fifo.c_str(), "through the fifo\n").error, 0);
    char received[64] = {};
    EXPECT_EQ(::read(reader_fd, received, sizeof received), 17);
    EXPECT_STREQ(received, "through the fifo\n");
    EXPECT_EQ(::read(reader_fd, received, sizeof received), 0);  // the writer is gone
    ::close(reader_fd);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"fifo"});

    // A reader that leaves before it has read everything ends the write
    // without ending the program.
    reader_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::thread leaving([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(reader_fd);
    });
    EXPECT_EQ(whole_file_write(fifo.c_str(), std::string(1 << 20, 'x')).error, EPIPE);
    leaving.join();

    fs::create_directory(dir.file("sub"));
    whole_file_result directory = whole_file_write(dir.file("sub").c_str(), "text");
    EXPECT_EQ(directory.error, EISDIR);
    EXPECT_FALSE(directory.opened);
}

TEST(WholeFile, AnAbandonedWriteKeepsTheOldFile) {
    temp_dir dir;
    write_file(dir.file("kept"), "old\n");
    whole_file_result r = whole_file_write(dir.file("kept").c_str(), "new\n", [] { return true; });
    EXPECT_EQ(r.error, ECANCELED);
    EXPECT_EQ(read_file(dir.file("kept")), "old\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kept"});
}

TEST(WholeFile, AWriteOverTheFileSizeLimitKeepsTheOldFile) {
    temp_dir dir;
    const std::string path = dir.file("kept");
    write_file(path, "old\n");
    int code = in_child([&] {
        struct rlimit limit{100, 100};
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        whole_file_result r = whole_file_write(path.c_str(), std::string(1000, 'x'));
        return r.error == EFBIG && r.opened ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kept"});
}

// A directory that takes no new files, as a user who cannot write there:
// the target that can be written is written in place, a missing one is
// refused by the check.
TEST(WholeFile, WhereNoTemporaryCanBeMadeTheTargetIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without write permission";
    temp_dir dir;
    const std::string kept = dir.file("locked/kept"), missing = dir.file("locked/missing");
    fs::create_directory(dir.file("locked"));
    write_file(kept, "old\n");
    ::chmod(kept.c_str(), 0666);
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(dir.file("locked").c_str(), 0555);
    int code = in_child(
        [&] {
            if (whole_file_check(kept.c_str()) != 0) return 1;
            if (whole_file_check(missing.c_str()) != EACCES) return 2;
            whole_file_result r = whole_file_write(kept.c_str(), "new\n");
            if (r.error != 0) return 3;
            r = whole_file_write(missing.c_str(), "new\n");
            return r.error == EACCES && !r.opened ? 0 : 4;
        },
        true);
    if (code == cannot_drop) GTEST_SKIP() << "cannot drop privileges to user " << unprivileged_user;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(kept), "new\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file("locked"))) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

// A staged file is complete beside its target, which keeps its old text
// until the commit; one discarded, dropped or removed by a signal handler
// leaves nothing behind.
TEST(WholeFile, AStagedFileTakesItsPlaceOnlyWhenCommitted) {
    temp_dir dir;
    const std::string target = dir.file("target");
    write_file(target, "old\n");
    {
        whole_file_staged staged;
        EXPECT_EQ(whole_file_stage(target.c_str(), "new\n", staged).error, 0);
        EXPECT_EQ(staged.path(), target);
        EXPECT_EQ(read_file(target), "old\n");
        EXPECT_EQ(dir.names().size(), 2u);
        whole_file_result put = whole_file_commit(staged);
        EXPECT_EQ(put.error, 0);
        EXPECT_EQ(read_file(target), "new\n");
        EXPECT_EQ(whole_file_commit(staged).error, 0);  // nothing more to do
    }
    std::vector<whole_file_staged> staged(3);
    for (whole_file_staged& s : staged) EXPECT_EQ(whole_file_stage(target.c_str(), "newer\n", s).error, 0);
    EXPECT_EQ(dir.names().size(), 4u);
    whole_file_discard(staged[0]);
    EXPECT_EQ(dir.names().size(), 3u);
    EXPECT_EQ(whole_file_commit(staged[1], [] { return true; }).error, ECANCELED);
    EXPECT_EQ(dir.names().size(), 2u);
    whole_file_remove_pending();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"target"});
    staged.clear();
    {
        whole_file_staged dropped;
        EXPECT_EQ(whole_file_stage(dir.file("new").c_str(), "text\n", dropped).error, 0);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"target"});
    EXPECT_EQ(read_file(target), "new\n");

    // A stream, which holds no old text, takes its text at the commit.
    whole_file_staged full;
    EXPECT_EQ(whole_file_stage("/dev/full", "text", full).error, 0);
    EXPECT_EQ(whole_file_commit(full).error, ENOSPC);
}

// Stages `texts` over `targets` and commits them together.
whole_file_sequence_result commit_together(const std::vector<std::string>& targets,
                                           const std::vector<std::string>& texts,
                                           const std::function<void()>& before_commit = {}) {
    std::vector<whole_file_staged> staged(targets.size());
    std::vector<whole_file_staged*> files;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (whole_file_stage(targets[i].c_str(), texts[i], staged[i]).error != 0) return {{-1, false}, i};
        files.push_back(&staged[i]);
    }
    if (before_commit) before_commit();
    return whole_file_commit_all(files);
}

// A rename that fails in the middle of a commit puts back the files renamed
// before it: an old file gets its text again, a new one goes, and neither a
// temporary nor a kept old file is left.
TEST(WholeFileCommit, ARenameThatFailsPutsBackTheFilesBeforeIt) {
    temp_dir dir;
    write_file(dir.file("a"), "old a\n");
    ::chmod(dir.file("a").c_str(), 0640);
    fs::create_symlink("a", dir.file("link"));
    const std::vector<std::string> targets = {dir.file("link"), dir.file("b"), dir.file("c")};
    // c turns into a directory once staged: its rename fails.
    whole_file_sequence_result r =
        commit_together(targets, {"new a\n", "new b\n", "new c\n"}, [&] { fs::create_directory(dir.file("c")); });
    EXPECT_EQ(r.failed, 2u);
    EXPECT_NE(r.result.error, 0);
    EXPECT_EQ(read_file(dir.file("a")), "old a\n");
    EXPECT_EQ(mode_of(dir.file("a")), 0640u);
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "c", "link"}));

    fs::remove(dir.file("c"));
    r = commit_together(targets, {"new a\n", "new b\n", "new c\n"});
    EXPECT_EQ(r.failed, targets.size());
    EXPECT_EQ(r.result.error, 0);
    EXPECT_EQ(read_file(dir.file("a")) + read_file(dir.file("b")) + read_file(dir.file("c")), "new a\nnew b\nnew c\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "b", "c", "link"}));
}

// A file of a directory that takes no new files is written in place before
// any rename; a failed rename after it gives it its old text again.
TEST(WholeFileCommit, AFileWrittenInPlaceGoesFirstAndIsPutBackToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without write permission";
    temp_dir dir;
    const std::string locked = dir.file("locked"), open_dir = dir.file("open");
    fs::create_directory(locked);
    fs::create_directory(open_dir);
    write_file(locked + "/report", "old report\n");
    write_file(open_dir + "/result", "old result\n");
    ::chmod((locked + "/report").c_str(), 0666);
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(locked.c_str(), 0555);
    ::chown(open_dir.c_str(), unprivileged_user, unprivileged_user);
    ::chown((open_dir + "/result").c_str(), unprivileged_user, unprivileged_user);
    int code = in_child(
        [&] {
            // The result's rename fails: the report written in place before it gets its old text back.
            whole_file_sequence_result r = commit_together(
                {open_dir + "/result", locked + "/report", open_dir + "/made"}, {"new result\n", "new report\n", "x"},
                [&] { fs::create_directory(open_dir + "/made"); });
            if (r.failed != 2 || read_file(locked + "/report") != "old report\n") return 1;
            if (read_file(open_dir + "/result") != "old result\n") return 2;
            fs::remove(open_dir + "/made");
            r = commit_together({open_dir + "/result", locked + "/report"}, {"new result\n", "new report\n"});
            return r.failed == 2 && r.result.error == 0 ? 0 : 3;
        },
        true);
    if (code == cannot_drop) GTEST_SKIP() << "cannot drop privileges to user " << unprivileged_user;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(locked + "/report"), "new report\n");
    EXPECT_EQ(read_file(open_dir + "/result"), "new result\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(open_dir)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"result"});
}

// Two programs committing the same file: the second waits for the lock of
// the first and then completes.
TEST(WholeFileCommit, ACommitWaitsForTheLockOnItsTarget) {
    temp_dir dir;
    const std::string target = dir.file("target");
    write_file(target, "old\n");
    int fd = ::open(target.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    pid_t child = ::fork();
    if (child == 0) ::_exit(commit_together({target}, {"new\n"}).result.error == 0 ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(target), "old\n");  // still waiting
    ::flock(fd, LOCK_UN);
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"target"});

    // One directory (or file) under two names is locked once: a program
    // never waits for itself.
    fs::create_directory(dir.file("sub"));
    EXPECT_EQ(commit_together({target, dir.path + "/./other", dir.path + "/sub/../target"}, {"a\n", "b\n", "c\n"})
                  .result.error,
              0);
    EXPECT_EQ(read_file(dir.file("other")), "b\n");
}

// The descriptors a path names through this process's descriptor
// directory, whatever way it is reached; every other path names none.
TEST(WholeFileStreams, ADescriptorIsNamedThroughTheDescriptorDirectory) {
    temp_dir dir;
    fs::create_symlink("/dev/stdout", dir.file("out"));
    fs::create_symlink("/proc/self", dir.file("self"));
    const std::string own = "/proc/" + std::to_string(::getpid());
    const std::vector<std::pair<std::string, int>> cases = {
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/stdin", 0},
        {"/dev/fd/5", 5},
        {"/proc/self/fd/7", 7},
        {own + "/fd/3", 3},
        {"/proc/thread-self/fd/4", 4},
        {dir.file("out"), 1},
        {dir.file("self/fd/12"), 12},
        {"/proc/self/fd/../fd/6", 6},
        {"/dev/null", -1},
        {dir.file("x"), -1},
        {"/proc/self/fdinfo/1", -1},
        {"/proc/self/fd/1x", -1},
        {"/proc/self/fd", -1},
        {"/proc/" + std::to_string(::getppid()) + "/fd/1", -1},  // another process's
    };
    for (const auto& [path, fd] : cases) EXPECT_EQ(whole_file_descriptor(path), fd) << path;
}

// Streams take their texts once every other file is in place, in order:
// a descriptor as it stands (here appending), a device by opening it; a
// failing one stops the later ones and leaves the files in place; a
// refusal at the last check writes none.
TEST(WholeFileStreams, StreamsAreWrittenLastInOrderAndAsTheyStand) {
    temp_dir dir;
    const std::string log = dir.file("log"), target = dir.file("target");
    write_file(log, "old\n");
    write_file(target, "old target\n");
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string by_proc = "/proc/self/fd/" + std::to_string(fd), by_dev = "/dev/fd/" + std::to_string(fd);
    struct commit_case {
        std::vector<std::string> targets, texts;
        bool refuse;
        int error;
        size_t failed;
        std::string target_after, log_after;
    };
    const std::vector<commit_case> cases = {
        {{by_proc, target, by_dev}, {"one\n", "new\n", "two\n"}, true, ECANCELED, 0, "old target\n", "old\n"},
        {{"/dev/full", by_proc, target}, {"full\n", "one\n", "new\n"}, false, ENOSPC, 0, "new\n", "old\n"},
        {{by_proc, target, "/dev/null", by_dev}, {"one\n", "newer\n", "none\n", "two\n"}, false, 0, 4, "newer\n",
         "old\none\ntwo\n"},
    };
    for (const commit_case& c : cases) {
        SCOPED_TRACE(c.targets[0]);
        std::vector<whole_file_staged> staged(c.targets.size());
        std::vector<whole_file_staged*> files;
        for (size_t i = 0; i < c.targets.size(); ++i) {
            ASSERT_EQ(whole_file_check(c.targets[i].c_str()), 0);
            ASSERT_EQ(whole_file_stage(c.targets[i].c_str(), c.texts[i], staged[i]).error, 0);
            files.push_back(&staged[i]);
        }
        EXPECT_EQ(read_file(log), "old\n");  // nothing written before the commit
        whole_file_sequence_result put =
            c.refuse ? whole_file_commit_all(files, [] { return true; }) : whole_file_commit_all(files);
        EXPECT_EQ(put.result.error, c.error);
        EXPECT_EQ(put.failed, c.failed);
        EXPECT_EQ(put.committed, !c.refuse);
        EXPECT_EQ(read_file(target), c.target_after);
        EXPECT_EQ(read_file(log), c.log_after);
    }
    ::close(fd);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"log", "target"}));
    EXPECT_EQ(whole_file_check(by_proc.c_str()), EBADF);  // closed now
}

TEST(MemoryStream, KeepsWhatIsWrittenOnTheStream) {
    memory_stream text;
    ASSERT_NE(text.stream(), nullptr);
    std::fprintf(text.stream(), "%d %s\n", 12, "trees");
    std::string_view whole;
    EXPECT_EQ(text.text(whole), 0);
    EXPECT_EQ(whole, "12 trees\n");
}

}  // namespace
