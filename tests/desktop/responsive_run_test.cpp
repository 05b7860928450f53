// zeRada as a user meets it, on a virtual X display with a window manager
// (under_x.sh): the editor is started as a program and everything reaches it
// through the X server. xdotool presses the keys, the test reads what the
// screen shows and keeps the real clock; it pumps nothing of the editor.
//
// While a script with many short epochs, or one with many trees, trains:
// every key typed shows in the editor within half a second, the desktop's
// Save shortcut saves, the status window shows its text on the screen
// within a second of training's start without taking the keyboard, and the
// run takes about as long as `qz run` of the same script.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_support.h"
#include "tests/support/test_files.h"

namespace {

// Under a sanitizer every step of the editor is slower than the user would
// meet it: the times allowed grow, and the run is not timed against qz.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double slowness = 4;
#else
constexpr double slowness = 1;
#endif

// What a script of the test trains.
struct workload {
    const char* name;
    int examples;
    int output_width;  // bits of the codomain's code: trees = width x votes
    int votes;
    int leaves;
    int epochs;
};

void PrintTo(const workload& w, std::ostream* out) { *out << w.name; }

// 48 trees of 3,000 short epochs; 288 trees of few epochs.
constexpr workload workloads[] = {
    {"epochs", 96, 16, 3, 128, 3000},
    {"trees", 128, 32, 9, 512, 160},
};

// Three comment lines of '=' come first: the first two (10 and 30 of them)
// give the character width on the screen, the keys typed go at the end of
// the third (10 at first). The examples clash, so that no tree stops early.
std::string script_for(const workload& w) {
    std::string s = "#==========\n#==============================\n#==========\n";
    s += "function domain dimension = 1\nquantization = 16 16\n";
    s += "coding = 24:4 " + std::to_string(w.output_width) + ":3\n";
    s += "largest = 1 1\nsmallest = 0 0\n";
    s += "training set size = " + std::to_string(w.examples) + "\ntraining set =";
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) % 1000) / 1000.0;
    };
    for (int i = 0; i < w.examples; ++i) {
        char pair[40];
        std::snprintf(pair, sizeof pair, "  %.3f %.3f", next(), next());
        s += pair;
    }
    s += "\ntest set size = 3\ntest set = 0.1 0.1  0.5 0.5  0.9 0.9\ntree\n";
    s += "size = " + std::to_string(w.leaves) + "\nmin correct = " + std::to_string(w.examples) + "\n";
    s += "max epochs = " + std::to_string(w.epochs) + "\nvote = " + std::to_string(w.votes) + "\n";
    return s;
}

// What the screen shows of a window now (of its top `height` pixels).
QImage on_screen(WId window, int height = -1) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(window, 0, 0, -1, height)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The editor's first lines, with room to spare: a small picture to take
// often.
constexpr int top_of_editor = 160;

bool dark(QRgb p) { return qGray(p) < 150; }

// The '=' lines at the top of the editor's text, as the screen shows them:
// for each, the rightmost dark column. The rows of '=' strokes are the rows
// with many dark runs as wide as a stroke; a line is a group of such rows
// close together.
std::vector<int> equals_line_ends(const QImage& image) {
    std::vector<int> ends;
    int last_row = -100;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0, strokes = 0, rightmost = -1;
        for (int x = 0; x <= image.width() - 24; ++x) {
            if (x < image.width() - 24 && dark(image.pixel(x, y))) {
                ++run;
                rightmost = x;
                continue;
            }
            strokes += run >= 4 && run <= 8;
            run = 0;
        }
        if (strokes < 8) continue;
        if (y - last_row > 5) ends.push_back(rightmost);
        ends.back() = std::max(ends.back(), rightmost);
        last_row = y;
    }
    return ends;
}

// The characters of the third line, from what the screen shows; nullopt when
// the lines cannot be seen.
std::optional<int> typed_line_length(const QImage& image) {
    std::vector<int> ends = equals_line_ends(image);
    if (ends.size() < 3) return std::nullopt;
    const double char_width = (ends[1] - ends[0]) / 20.0;
    if (char_width < 3) return std::nullopt;
    return 11 + static_cast<int>(std::lround((ends[2] - ends[0]) / char_width));
}

// Whether the status window shows text: mostly white, with some dark pixels.
bool shows_text(const QImage& image) {
    if (image.isNull()) return false;
    long white = 0, ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            white += g > 240;
            ink += g < 100;
        }
    return white * 2 > static_cast<long>(image.width()) * image.height() && ink >= 20;
}

// Types '=' one key at a time until stopped, and once Ctrl+S, noting for
// each key the time just before it was sent and the window that was active
// just after the X server took it: the window the key went to, when that was
// still the editor (the window manager may activate another one just after).
class typist {
public:
    struct key {
        clock_type::time_point sent;
        WId active_after;
    };

    typist(double first_after_s, double every_s, double save_after_s) {
        thread_ = std::thread([=, this] {
            const auto start = clock_type::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(first_after_s));
            bool saved = false;
            while (!stop_) {
                if (!saved && seconds_since(start) >= save_after_s) {
                    std::system(QZ_XDOTOOL " key ctrl+s");
                    saved = true;
                }
                const auto sent = clock_type::now();
                // One connection: the key is taken before the question.
                FILE* out = popen(QZ_XDOTOOL " key equal getactivewindow", "r");
                unsigned long long active = 0;
                if (!out || std::fscanf(out, "%llu", &active) != 1) active = 0;
                if (out) pclose(out);
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    keys_.push_back({sent, static_cast<WId>(active)});
                }
                std::this_thread::sleep_for(std::chrono::duration<double>(every_s));
            }
        });
    }
    ~typist() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<key> keys() {
        std::lock_guard<std::mutex> guard(lock_);
        return keys_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<key> keys_;
    std::thread thread_;
};

class responsive_run : public ::testing::TestWithParam<workload> {};

TEST_P(responsive_run, keys_show_at_once_the_status_is_painted_and_the_run_is_as_fast_as_qz) {
    workload w = GetParam();
    temp_dir dir;
    const std::string name = std::string(w.name) + ".qz";
    std::string script;
    double qz_s = 0;
    // Long enough to type during training on a fast machine, short enough
    // on a slow build (sanitizers).
    for (int tries = 0; tries < 3; ++tries) {
        script = script_for(w);
        write_file(dir.file(name), script);
        qz_s = time_qz_run(dir.path, name);
        EXPECT_GT(qz_s, 0) << "qz run " << name;
        if (qz_s >= 2.0 && qz_s <= 8.0) break;
        w.epochs = std::clamp(static_cast<int>(w.epochs * 3.0 / std::max(qz_s, 0.05)), 20, 30000);
    }

    QProcess editor;
    const WId main = start_editor(editor, dir.path, name);
    ASSERT_NE(main, 0u);
    // The cursor at the end of the third line.
    xdotool({"key", "ctrl+Home", "Down", "Down", "End"});
    std::optional<int> at_start;
    for (int tries = 0; tries < 100 && !at_start; ++tries) at_start = typed_line_length(on_screen(main, top_of_editor));
    ASSERT_EQ(at_start, 11);

    // Run; "OutFile"; OK on "Processing program" starts the clock.
    xdotool({"key", "F5"});
    const WId out_file = wait_for_active("zeRada", main);
    ASSERT_NE(out_file, 0u);
    xdotool({"type", "editor"});
    xdotool({"key", "Return"});
    const WId processing = wait_for_active("QZ", main);
    ASSERT_NE(processing, 0u);

    // Keys are typed from just after the start until just after "Testing
    // program" has come up; Ctrl+S about halfway.
    const double every_s = std::max(0.08, qz_s / 50);
    const auto start = clock_type::now();
    xdotool({"key", "Return"});
    typist typing(0.3, every_s, qz_s / 2);

    std::vector<double> shown_at;  // seconds from the start, in the order the keys show
    std::optional<double> status_text_at;
    bool keyboard_elsewhere = false;
    WId status = 0, testing = 0;
    int length = 11;
    double run_s = 0;
    auto look_at_keys = [&] {
        if (std::optional<int> now = typed_line_length(on_screen(main, top_of_editor)); now && *now > length) {
            for (int k = length; k < *now; ++k) shown_at.push_back(seconds_since(start));
            length = *now;
        }
    };
    // Looks often enough to time what it sees, lightly enough not to slow
    // the run.
    while (seconds_since(start) < 20 * qz_s + 30) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        look_at_keys();
        if (!status_text_at) {
            if (!status) status = wait_for_window("^kelva Status$", 0);
            if (status && shows_text(on_screen(status))) status_text_at = seconds_since(start);
        }
        const WId active = active_window();
        if (active == 0 || active == main || active == processing) continue;
        if (name_of(active) == "QZ") {
            testing = active;
            run_s = seconds_since(start);
            break;
        }
        keyboard_elsewhere = true;
    }
    ASSERT_NE(testing, 0u) << "no \"Testing program\"";
    const std::string saved = read_file(dir.file(name));
    // A few keys more, into the box; a key still on its way to the editor
    // shows late.
    for (const auto box_up = clock_type::now(); seconds_since(box_up) < 0.8;) {
        if (seconds_since(box_up) > 0.2) typing.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        look_at_keys();
    }

    // The rest of the run, and the editor ends as asked.
    xdotool({"key", "Return"});
    const WId completed = wait_for_active("QZ", testing);
    ASSERT_NE(completed, 0u);
    xdotool({"key", "Return"});
    // The Results window comes up beside the editor, which keeps the keyboard.
    EXPECT_NE(wait_for_window("^Results$"), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(active_window(), main) << "the Results window took the keyboard";
    xdotool({"windowactivate", "--sync", QString::number(main)});
    xdotool({"key", "ctrl+s", "ctrl+q"});
    EXPECT_TRUE(editor.waitForFinished(20000));
    EXPECT_EQ(editor.exitCode(), 0);

    // Every key that went to the editor shows there, within half a second;
    // the keys it got come first, those of the box after.
    const std::vector<typist::key> keys = typing.keys();
    size_t to_editor = 0;
    while (to_editor < keys.size() && keys[to_editor].active_after == main) ++to_editor;
    ASSERT_GE(to_editor, 10u) << "training ended too soon";
    EXPECT_GE(shown_at.size(), to_editor) << "keys lost";
    EXPECT_LE(shown_at.size(), keys.size());
    double latest = 0;
    for (size_t k = 0; k < shown_at.size() && k < to_editor; ++k) {
        const double late = shown_at[k] - std::chrono::duration<double>(keys[k].sent - start).count();
        latest = std::max(latest, late);
        EXPECT_LE(late, 0.5 * slowness) << "key " << k;
    }
    // Saved at the end: the keys in their place, nothing else changed.
    const size_t third_line_end = script.find('\n', script.find('\n', script.find('\n') + 1) + 1);
    const std::string expected =
        script.substr(0, third_line_end) + std::string(shown_at.size(), '=') + script.substr(third_line_end);
    EXPECT_TRUE(read_file(dir.file(name)) == expected) << read_file(dir.file(name)).substr(0, third_line_end + 100);
    // Ctrl+S during training saved what was typed by then.
    EXPECT_TRUE(saved != script) << "Ctrl+S during the run";
    ASSERT_TRUE(status_text_at) << "the status window never showed text on the screen";
    EXPECT_LE(*status_text_at, 1.0 * slowness);
    EXPECT_FALSE(keyboard_elsewhere) << "a window took the keyboard during training";
    // The bound holds against qz under the load of the moment: when it seems
    // broken, qz is timed again.
    const double bound = 1.3 * qz_s + 0.5;
    if (slowness == 1 && run_s > bound) {
        const double again = time_qz_run(dir.path, name);
        EXPECT_LE(run_s, 1.3 * std::max(qz_s, again) + 0.5) << "qz took " << qz_s << " s and " << again << " s";
    }
    std::printf("[ figures  ] %s, %d epochs: qz run %.2f s, the editor's run %.2f s, status text at %.2f s, "
                "%zu keys to the editor (%zu in all), the latest shown after %.3f s\n",
                w.name, w.epochs, qz_s, run_s, *status_text_at, to_editor, keys.size(), latest);
}

INSTANTIATE_TEST_SUITE_P(scripts, responsive_run, ::testing::ValuesIn(workloads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
