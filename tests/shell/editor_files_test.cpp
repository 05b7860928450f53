// Loading and saving script files: the size limit, zero bytes, the bytes
// written back, and a failed save that leaves the old file as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/recording.h"
#include "shell/edit_control.h"
#include "shell/editor_files.h"
#include "tests/shell/shell_support.h"
#include "tests/support/message_box.h"
#include "tests/support/unprivileged.h"

namespace {

// The text passes through one edit control and one record, so a test can load a file and then save
// the same state under another name; the messages raised on the way collect in rec.
class editor_files_test : public temp_dir_test {
protected:
    bool load(const std::string& file) {
        // The full path goes into the record while name keeps the short form, which is what the
        // messages quote.
        record.full_path = path(file);
        name = file;
        return load_script_file(nullptr, edit, record, name, false);
    }
    bool save(const std::string& file) {
        record.full_path = path(file);
        name = file;
        return save_script_file(nullptr, edit, record, name, false);
    }
    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const auto& b : rec.backend.boxes()) out.push_back(b.text);
        return out;
    }

    recording_scope rec;
    edit_control edit;
    file_record record;
    std::string name;
};

TEST_F(editor_files_test, files_of_up_to_16_mb_load_and_save_alike_and_larger_ones_do_not) {
    // Lines of 64 bytes, as a big data set written into a script would be.
    const std::string line = std::string(62, '7') + "\r\n";
    std::string bytes;
    bytes.reserve(script_size_limit + 1);
    while (bytes.size() < static_cast<size_t>(script_size_limit)) bytes += line;
    // Holds only because the limit is a multiple of 64; otherwise the last line would carry the
    // text past it.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(script_size_limit));
    write_file("fits.qz", bytes);
    EXPECT_TRUE(load("fits.qz"));
    // Each line end of two bytes counts as one character in the control, so 64 bytes give 63: two
    // lines are 128 bytes and 126 characters.
    EXPECT_EQ(edit.length(), script_size_limit / 64 * 63);
    EXPECT_TRUE(rec.backend.boxes().empty());
    file_record saved{path("fits.qz")};
    std::string name = "fits.qz";
    ASSERT_TRUE(save_script_file(nullptr, edit, saved, name, false));
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(read_file("fits.qz") == bytes);

    edit.set_text("kept");
    write_file("big.qz", bytes + "7");
    EXPECT_FALSE(load("big.qz"));
    EXPECT_EQ(edit.text().toStdString(), "kept");
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("File big.qz too large", "zeRada", mb_icon::exclamation));
}

TEST_F(editor_files_test, missing_files_and_directories_cannot_be_opened) {
    // POSIX lets a directory be opened for reading though it cannot be read as a file, so a
    // successful open alone would not tell it apart.
    std::filesystem::create_directory(path("adir"));
    EXPECT_FALSE(load("none.qz"));
    EXPECT_FALSE(load("adir"));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Cannot open file none.qz", "Cannot open file adir"}));
}

TEST_F(editor_files_test, a_zero_byte_ends_the_text) {
    // The length 9 counts the zero byte (4 + 1 + 4); without it the constructor would stop at
    // "tree" and the file would hold no zero.
    write_file("z.qz", std::string("tree\0size", 9));
    EXPECT_TRUE(load("z.qz"));
    EXPECT_EQ(edit.text().toStdString(), "tree");
}

TEST_F(editor_files_test, a_save_writes_back_the_bytes_that_were_loaded) {
    // The cases are CR LF, LF with no final line end, UTF-8, a lone 0xE9 that is not valid UTF-8,
    // and a byte order mark; a save that normalised one of them would change the bytes.
    for (const std::string& bytes : {std::string("a\r\nb\r\n"), std::string("a\nb"),
                                    std::string("caf\xc3\xa9\n"), std::string("caf\xe9\n"),
                                    std::string("\xef\xbb\xbftree\n")}) {
        SCOPED_TRACE(bytes);
        write_file("in.qz", bytes);
        ASSERT_TRUE(load("in.qz"));
        ASSERT_TRUE(save("out.qz"));
        EXPECT_EQ(read_file("out.qz"), bytes);
    }
}

TEST_F(editor_files_test, a_save_replaces_the_file_and_keeps_its_mode_and_links) {
    write_file("target.qz", "old");
    ::chmod(path("target.qz").c_str(), 0640);
    std::filesystem::create_symlink("target.qz", path("link.qz"));
    edit.set_text("new text");
    ASSERT_TRUE(save("link.qz"));
    // Renaming a new file over the link would turn it into a plain file and leave target.qz with
    // the old text.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.qz")));
    EXPECT_EQ(read_file("target.qz"), "new text");
    struct stat st {};
    ASSERT_EQ(::stat(path("target.qz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 2);
}

// Makes writes beyond `bytes` fail for the life of the object.
struct file_size_limit {
    rlimit previous{};
    void (*previous_handler)(int);
    explicit file_size_limit(rlim_t bytes) {
        // The signal sent at the limit ends the process by default; ignored, it lets the write
        // fail with an error instead, so this comes before the limit is lowered.
        previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        // Only the soft limit drops, so the destructor may raise it again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previous_handler);
    }
};

TEST_F(editor_files_test, a_failed_save_leaves_the_old_file_as_it_was) {
    const std::string old_text = "function domain dimension = 1\n";
    write_file("script.qz", old_text);
    edit.set_text(QString(5000, 'x'));
    {
        // The limit holds for the whole process, so the scope ends before the results are checked.
        file_size_limit limit(1000);
        EXPECT_FALSE(save("script.qz"));
    }
    EXPECT_EQ(read_file("script.qz"), old_text);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Cannot write file script.qz to disk: "});
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(editor_files_test, a_script_in_a_directory_closed_to_new_files_still_saves) {
    // A directory the user may not write in, holding a script the user may write.
    std::filesystem::create_directory(path("locked"));
    // Mode 0755 on the directory lets other users enter it but not create or rename in it, so the
    // save has to write into the existing file.
    const std::string script = path("locked/script.qz");
    write_file(script, "old text\n");
    ::chmod(script.c_str(), 0666);
    ::chmod(path("locked").c_str(), 0755);
    ::chmod(dir_.c_str(), 0755);
    constexpr int cannot_drop = 125;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // _exit skips the exit handlers and buffered output inherited from the parent, which would
        // otherwise run or appear twice. 125 stays clear of the results 0 and 1.
        if (!become_unprivileged()) ::_exit(cannot_drop);
        ::_exit(write_file_replacing(script, "new text\n") == write_outcome::written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannot_drop) GTEST_SKIP() << "cannot act as user " << unprivileged_user;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(script), "new text\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path("locked"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"script.qz"});
}

TEST_F(editor_files_test, a_save_where_no_file_can_be_made_says_so) {
    edit.set_text("x");
    EXPECT_FALSE(save("missing_dir/script.qz"));
    std::filesystem::create_directory(path("adir.qz"));
    EXPECT_FALSE(save("adir.qz"));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Cannot create file missing_dir/script.qz",
                                                     "Cannot create file adir.qz"}));
    EXPECT_TRUE(std::filesystem::is_directory(path("adir.qz")));
}

}  // namespace
