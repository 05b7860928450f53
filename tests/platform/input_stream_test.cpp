// The readers' files: opened without waiting, read a block at a time, a
// FIFO waited for with the stop check asked.
#include "platform/input_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/test_files.h"

namespace {

std::atomic<bool> stop_now{false};
bool stop_when_told() { return stop_now; }

// The whole text of a stream, and closes it.
std::string text_of(FILE* stream) {
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(stream);
    return text;
}

}  // namespace

// A regular file is a stream with offsets, as fopen makes it; a directory
// and a missing file do not open, with their errors.
TEST(InputStream, ARegularFileReadsWithItsOffsetsAndADirectoryIsRefused) {
    temp_dir dir;
    write_file(dir.file("s.qz"), "function\ntree\n");
    FILE* stream = input_stream_open(dir.file("s.qz").c_str(), stop_when_told);
    ASSERT_NE(stream, nullptr);
    char word[9] = {};
    ASSERT_EQ(std::fread(word, 1, 8, stream), 8u);
    EXPECT_EQ(std::ftell(stream), 8);
    EXPECT_EQ(std::string(word) + text_of(stream), "function\ntree\n");

    const struct {
        std::string path;
        int error;
    } refused[] = {{dir.path, EISDIR}, {dir.file("missing"), ENOENT}};
    for (const auto& r : refused) {
        errno = 0;
        EXPECT_EQ(input_stream_open(r.path.c_str(), nullptr), nullptr) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
        input_file file;
        EXPECT_EQ(file.open(r.path.c_str(), nullptr), input_status::failed) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
}

// A regular file's blocks add up to the size it opened with; a file that
// grows or is rewritten while it is read is seen to have changed.
TEST(InputFile, ARegularFileKnowsItsSizeAndWhetherItChanged) {
    temp_dir dir;
    const std::string path = dir.file("d.csv");
    write_file(path, std::string(10000, 'x'));
    input_file file;
    ASSERT_EQ(file.open(path.c_str(), nullptr), input_status::ok);
    EXPECT_TRUE(file.regular());
    EXPECT_EQ(file.regular_size(), 10000u);
    char buffer[4096];
    size_t got = 0, total = 0;
    while (file.read(buffer, sizeof buffer, got, nullptr) == input_status::ok) total += got;
    EXPECT_EQ(total, 10000u);
    EXPECT_FALSE(file.changed(true));

    input_file growing;
    ASSERT_EQ(growing.open(path.c_str(), nullptr), input_status::ok);
    ASSERT_EQ(growing.read(buffer, sizeof buffer, got, nullptr), input_status::ok);
    EXPECT_FALSE(growing.changed(false));
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_TRUE(growing.changed(false));
}

// A FIFO is read to its end once its writer comes and goes (no offsets:
// ftell gives -1); without a writer, the wait ends when the stop check
// says so, for the stream (ECANCELED) and the file alike.
TEST(InputStream, AFifoIsReadWholeAndAStopEndsTheWaitForItsWriter) {
    temp_dir dir;
    const std::string fifo = dir.file("rows");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    stop_now = false;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::ofstream(fifo) << "1,2\n3,4\n";
    });
    FILE* stream = input_stream_open(fifo.c_str(), stop_when_told);
    writer.join();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::ftell(stream), -1);
    EXPECT_EQ(text_of(stream), "1,2\n3,4\n");

    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop_now = true;
    });
    errno = 0;
    EXPECT_EQ(input_stream_open(fifo.c_str(), stop_when_told), nullptr);
    EXPECT_EQ(errno, ECANCELED);
    stopper.join();

    input_file file;
    ASSERT_EQ(file.open(fifo.c_str(), nullptr), input_status::ok);
    EXPECT_FALSE(file.regular());
    EXPECT_EQ(file.regular_size(), 0u);
    char buffer[16];
    size_t got = 0;
    EXPECT_EQ(file.read(buffer, sizeof buffer, got, stop_when_told), input_status::stopped);
    input_file unopened;
    EXPECT_EQ(unopened.open(fifo.c_str(), stop_when_told), input_status::stopped);
    stop_now = false;
}
