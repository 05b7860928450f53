// The Run command end to end with the interpreter and the Qt backend: the
// output file question, the run's messages and result file, the status
// window during training, and the main window entered again in the middle
// of a run.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "interp/run.h"
#include "kelva/kelva.h"
#include "shell/edit_control.h"
#include "shell/main_window.h"
#include "shell/message_watch.h"
#include "shell/results_window.h"
#include "shell/status_window.h"
#include "tests/shell/qt_backend_support.h"
#include "tests/shell/shell_support.h"
#include "tests/support/message_box.h"

namespace {

// Eight training rows and three test rows match the declared set sizes, and two columns need two
// entries in each list. The 36 trees the status test expects equal the second coding width times
// the votes, 12 * 3. Tests cut and extend this text by searching for its lines, so "tree\n" must
// stay on a line of its own, and the final newline lets a statement be appended directly.
constexpr const char* small_script = R"(function domain dimension = 1
quantization = 8 8
coding = 12:3 12:3
largest = 1 1
smallest = 0 0
training set size = 8
training set = 0 0  0.1 0.1  0.2 0.2  0.3 0.3  0.5 0.5  0.7 0.7  0.8 0.8  1 1
test set size = 3
test set = 0.1 0.1  0.5 0.5  0.9 0.9
tree
size = 128
min correct = 8
max epochs = 20
vote = 3
)";

// Fixture for one window on small.qz in a fresh current directory. The dialog hook of `dialogs` is
// in place from construction to destruction, thus before SetUp opens the window and until after
// TearDown has destroyed it.
class run_test : public temp_dir_test {
protected:
    // The script must be on disk before the window opens it, and the backend exists before the
    // window so that the window has it from the start. A failed ASSERT here makes gtest skip the
    // test body, while TearDown still runs.
    void SetUp() override {
        temp_dir_test::SetUp();
        backend = std::make_unique<test_qt_backend>();
        write_file("small.qz", small_script);
        window = std::make_unique<main_window>(QString::fromStdString(path("small.qz")));
        ASSERT_EQ(window->current_file_name(), "small.qz");
    }
    // The window goes before the backend it was created under. The two stop flags are globals that
    // outlive the window: closing during training leaves both at 1, and without the reset the next
    // test in this process would start with a stop already requested.
    void TearDown() override {
        window.reset();
        backend.reset();
        kelva_stop_requested = 0;
        prog_stop_requested = 0;
        temp_dir_test::TearDown();
    }
    // Runs with `result` typed into "OutFile"; `during_training` is called
    // from inside the run the first time training shows the status window.
    void run(const std::string& result, std::function<void()> during_training = {}) {
        // The callback runs while command(cmd::run) below is still on the stack, so whatever it
        // does to the window happens in the middle of a run. Visibility is noted first, before the
        // callback can close or stop anything.
        backend->on_status_show = [&, during_training = std::move(during_training)] {
            saw_status = backend->status().isVisible();
            if (during_training) during_training();
        };
        // The action has to be queued before the command, which opens "OutFile" modally; with an
        // empty queue the dialog would be cancelled. The tests look at files and boxes straight
        // after this call, so they rely on the command returning only once the run is over.
        dialogs.actions.push_back(type_and_ok(result));
        window->command(cmd::run);
        // Callbacks hold references to locals of the test, so the hook must not outlive this call.
        backend->on_status_show = nullptr;
    }
    // Puts another script in the file the window has open, as another
    // program would: the window tells of the change and reloads it (the
    // box answered Yes), its text the file's again and unmodified.
    void rewrite_script(const std::string& text) {
        write_file("small.qz", text);
        const std::string told = "small.qz was changed by another program.\nReload it?";
        // Waits at most 300 * 10 ms, about 3 seconds. QTest::qWait handles events meanwhile,
        // without which the window could not notice the change.
        for (int tries = 0; tries < 300 && !shown(told); ++tries) QTest::qWait(10);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(shown(told));
        // Drops the reload question, so that a test's box indices and text lists start with the
        // run.
        backend->boxes.clear();
    }
    // Compares whole texts, so a trailing space or newline in a message counts.
    bool shown(const std::string& text) const {
        auto t = backend->texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }

    std::unique_ptr<test_qt_backend> backend;
    std::unique_ptr<main_window> window;
    dialog_script dialogs;
    // Stays false when a run ends before showing the status window, which is how tests prove that
    // training never began. It is not reset between two runs of one test.
    bool saw_status = false;
};

TEST_F(run_test, run_writes_the_result_file_and_shows_the_progress_boxes) {
    run("small");
    EXPECT_EQ(dialogs.seen, std::vector<std::string>{"OutFile"});
    auto stage = [](const char* text) { return box(text, "QZ", QMessageBox::NoIcon); };
    EXPECT_THAT(backend->boxes,
                ElementsAre(stage("Processing program"), stage("Testing program"), stage("Completed program")));
    // An owner ties each box to a window, which the run has to supply although its work is done
    // apart from the editor's own code.
    for (const auto& b : backend->boxes) EXPECT_TRUE(b.has_owner);
    EXPECT_EQ(window->run_output_path(), path("small.out"));
    std::string result = read_file("small.out");
    // "OutFile" made the file empty; the run filled it, a line at least for
    // each of the three test examples.
    EXPECT_GE(std::count(result.begin(), result.end(), '\n'), 3);
    EXPECT_TRUE(saw_status);
    EXPECT_FALSE(backend->status().isVisible());
    EXPECT_FALSE(window->run_in_progress());
}

// Enters the Run command again from inside the first one. A single "OutFile" in the list shows
// that the refusal comes before any file name is asked for, so the running job's output cannot be
// redirected.
TEST_F(run_test, a_second_run_during_training_is_refused_and_the_first_goes_on) {
    bool running_then = false;
    run("small", [&] {
        running_then = window->run_in_progress();
        window->command(cmd::run);
    });
    EXPECT_TRUE(running_then);
    EXPECT_EQ(dialogs.seen, std::vector<std::string>{"OutFile"});
    EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Processing program", "Already processing small.qz ",
                                                          "Testing program", "Completed program"}));
    // Index 1, because "Processing program" was shown before training began.
    const shown_box& refusal = backend->boxes[1];
    EXPECT_THAT(refusal, box("Already processing small.qz ", "zeRada", QMessageBox::Warning));
    EXPECT_EQ(refusal.buttons, QMessageBox::Ok);
    EXPECT_TRUE(exists("small.out"));
}

TEST_F(run_test, the_status_bar_and_the_status_window_name_the_tree_in_training) {
    QLabel* place = window->findChild<QLabel*>("run progress");
    ASSERT_NE(place, nullptr);
    QString during, in_status;
    run("small", [&] {
        // The callback comes at the moment the status window is shown; a quarter of a second of
        // event handling gives both displays time to name a tree. The pattern then wants a number
        // from 1 up, so "Tree 0" fails.
        QTest::qWait(250);
        during = place->text();
        in_status = backend->status().tree_text();
    });
    EXPECT_TRUE(QRegularExpression("^Tree [1-9]\\d* of 36$").match(in_status).hasMatch()) << in_status.toStdString();
    EXPECT_TRUE(QRegularExpression("^Running small\\.qz: training tree [1-9]\\d* of 36$").match(during).hasMatch())
        << "[" << during.toStdString() << "]" << saw_status;
    // The status bar text must be emptied at the end, or the bar would go on naming a tree of a
    // finished run.
    EXPECT_EQ(place->text(), "");
}

// No answers are queued, so the question gets the backend's default, which here acts as OK. Unlike
// the Stop button, closing ends in "Could not execute" with a beep.
TEST_F(run_test, closing_during_training_asks_and_ok_stops_the_run) {
    run("small", [&] { window->close(); });
    ASSERT_GE(backend->boxes.size(), 3u);
    const shown_box& question = backend->boxes[1];
    EXPECT_THAT(question, box("Quitting while processing small.qz \nmay produce disastrous results!", "zeRada",
                              QMessageBox::Question));
    EXPECT_EQ(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_TRUE(window->closed());
    // Both flags are still set after the run has ended, unlike after Stop, where they are back at
    // 0. TearDown clears them for the next test.
    EXPECT_EQ(kelva_stop_requested, 1);
    EXPECT_EQ(prog_stop_requested, 1);
    EXPECT_FALSE(shown("Testing program"));
    EXPECT_FALSE(shown("Completed program"));
    EXPECT_THAT(backend->boxes.back(), box("Could not execute small.qz ", "QZ Error", QMessageBox::Warning));
    EXPECT_EQ(backend->beeps, 1);
    EXPECT_FALSE(window->run_in_progress());
}

// Answers are used up in the order the boxes appear, so the OK for "Processing program" must come
// first; with cancel alone, the wrong box would receive it.
TEST_F(run_test, closing_during_training_answered_cancel_keeps_the_run) {
    backend->answers = {mb_answer::ok, mb_answer::cancel};  // "Processing program", the question
    run("small", [&] { window->close(); });
    EXPECT_FALSE(window->closed());
    EXPECT_EQ(kelva_stop_requested, 0);
    EXPECT_TRUE(shown("Completed program"));
    EXPECT_TRUE(exists("small.out"));
}

TEST_F(run_test, run_saves_changes_first_when_asked) {
    window->edit().moveCursor(QTextCursor::End);
    window->edit().insertPlainText("vote = 5\n");
    run("small");
    // The save question must be the very first box: the run reads the script from disk, so saving
    // any later would run the old text.
    EXPECT_EQ(backend->boxes.front().text, "Save current changes: small.qz");
    EXPECT_EQ(read_file("small.qz"), std::string(small_script) + "vote = 5\n");
    EXPECT_FALSE(window->text_modified());
    EXPECT_TRUE(shown("Completed program"));
}

TEST_F(run_test, declining_to_replace_the_output_file_cancels_the_run) {
    // The typed name "small" leads to small.out, yet the question names small.OUT: an existing
    // file is found whatever the case of its name, even on a file system that tells the two apart.
    write_file("small.OUT", "earlier");
    backend->answers = {mb_answer::no};
    run("small");
    // One box in all: after No there is neither a "Processing program" nor an error message, since
    // a declined replacement is a cancelled run and not a failed one.
    EXPECT_EQ(backend->texts(), std::vector<std::string>{"Replace existing small.OUT"});
    EXPECT_EQ(read_file("small.OUT"), "earlier");
    EXPECT_FALSE(saw_status);
}

// An untitled window has no script file, so the run falls back to qz.in, which does not exist in
// the fresh directory. Both recorded boxes belong to the run, which shows that cmd::new_file asked
// nothing about unmodified text.
TEST_F(run_test, an_untitled_run_uses_qz_in_and_reports_the_failure) {
    backend->answers = {mb_answer::no};  // discard nothing: the text is unmodified
    window->command(cmd::new_file);
    run("out");
    EXPECT_EQ(window->run_script_name(), "qz.in");
    ASSERT_EQ(backend->boxes.size(), 2u);
    EXPECT_EQ(backend->boxes[0].text, "Can't open qz.in ");
    // The message about opening the script comes without an owner, whereas the editor's own report
    // after it has one.
    EXPECT_FALSE(backend->boxes[0].has_owner);
    EXPECT_THAT(backend->boxes[1], box("Could not execute qz.in ", "QZ Error", QMessageBox::Warning));
    EXPECT_TRUE(backend->boxes[1].has_owner);
    EXPECT_EQ(backend->beeps, 1);
}

// Writing the trees would overwrite the script being run. The file is compared byte for byte and
// the status window must never have appeared, so the check has to happen before training and not
// when the trees are saved.
TEST_F(run_test, a_save_file_naming_the_script_is_refused_before_anything_is_written) {
    const std::string script = std::string(small_script) + "save tree to \"small.qz\"\n";
    rewrite_script(script);
    run("small");
    ASSERT_EQ(backend->boxes.size(), 2u);
    EXPECT_THAT(backend->boxes[0], box("the tree save file 'small.qz' names the same file as the script 'small.qz'\n",
                                       "QZ File Error", QMessageBox::NoIcon));
    EXPECT_TRUE(backend->boxes[0].has_owner);
    EXPECT_EQ(backend->boxes[1].text, "Could not execute small.qz ");
    EXPECT_EQ(read_file("small.qz"), script);
    EXPECT_FALSE(saw_status);
}

TEST_F(run_test, sets_from_files_beside_the_script_run_as_the_same_sets_written_in_it) {
    // The same seed is set again before the second run. Training draws from this generator, so
    // without equal seeds the two result files could differ even when the sets are read correctly.
    kelva_srand(7);
    run("small");
    const std::string in_script = read_file("small.out");
    ASSERT_FALSE(in_script.empty());

    // The files are named relative to the script's directory, which the
    // editor makes the current one.
    std::filesystem::create_directory(path("sub"));
    // The two files differ in form on purpose of coverage: a header line and commas here, tabs,
    // CRLF line ends and no header in the next. Both must give the values written in small_script.
    write_file("sub/train.csv", "x,y\n0,0\n0.1,0.1\n0.2,0.2\n0.3,0.3\n0.5,0.5\n0.7,0.7\n0.8,0.8\n1,1\n");
    write_file("sub/test.csv", "0.1\t0.1\r\n0.5\t0.5\r\n0.9\t0.9\r\n");
    std::string script = small_script;
    // Replaces everything from "training set size" up to, but not including, "tree\n", which is
    // the four lines that state both sets. Both positions are found before the text changes, so
    // their difference is the length to cut.
    script.replace(script.find("training set size = 8\n"), script.find("tree\n") - script.find("training set size"),
                   "training set from \"train.csv\"\ntest set from \"test.csv\"\n");
    write_file("sub/files.qz", script);
    // The new window is built before the assignment destroys the old one, so for a moment both
    // exist. The boxes are cleared only afterwards, which drops anything either of them showed.
    window = std::make_unique<main_window>(QString::fromStdString(path("sub/files.qz")));
    backend->boxes.clear();
    kelva_srand(7);
    run("files");
    EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Processing program", "Testing program",
                                                          "Completed program"}));
    EXPECT_EQ(read_file("sub/files.out"), in_script);
}

TEST_F(run_test, a_completed_run_opens_the_results_window_and_the_next_run_goes_on) {
    run("small");
    // Filters by visibility because a closed results window may still be a child of the main
    // window.
    auto open = [&] {
        QList<results_window*> found;
        for (results_window* w : window->findChildren<results_window*>("Results"))
            if (w->isVisible()) found << w;
        return found;
    };
    ASSERT_EQ(open().size(), 1);
    results_window* first = open()[0];
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->isWindow());
    ASSERT_EQ(first->summary_lines().size(), 1);
    // With a domain dimension of 1, column 1 is the input and column 2 the only output, hence one
    // summary line. Its "of 3" is the size of the test set.
    EXPECT_TRUE(first->summary_lines()[0].startsWith("column 2: "));
    EXPECT_TRUE(first->summary_lines()[0].contains(" of 3 test levels exact, mean level error "));

    // With it open, the next Run runs and its window takes the place of the first.
    backend->boxes.clear();
    run("again");
    EXPECT_TRUE(shown("Completed program"));
    EXPECT_TRUE(exists("again.out"));
    ASSERT_EQ(open().size(), 1);
    // Only the addresses are compared; `first` is not dereferenced, since its window may be gone
    // by now.
    EXPECT_NE(open()[0], first);

    // A run whose script has errors completes without testing and opens none.
    open()[0]->close();
    rewrite_script("function domain dimension = 1 quantization = 1 4 coding = 5:2 5:2\ntree size = 3\n");
    run("bad");
    EXPECT_TRUE(shown("Completed program"));
    EXPECT_TRUE(open().isEmpty());
}

TEST_F(run_test, every_file_of_a_run_is_what_qz_run_writes_for_the_same_script_and_seed) {
    // Trained on several threads in the editor (the run's own thread and
    // its training threads), on one in qz.
    std::string script = std::string(small_script) + "save tree to \"trees.txt\"\n";
    // The coding statement goes in ahead of the tree section, the tree statement at its end. The
    // search finds the section's own line, because "save tree to" has no newline after "tree".
    script.insert(script.find("tree\n"), "save coding to \"codes.txt\"\n");
    rewrite_script(script);
    // Both programs write the same relative names, so qz gets its own directory; otherwise each
    // file would be compared with itself.
    std::filesystem::create_directory(path("qz"));
    write_file("qz/small.qz", script);
    // The second seed is above 2147483647, the largest signed 32-bit value, so a seed squeezed
    // through an int on either side would show up as different files.
    for (uint32_t seed : {1u, 4000000000u}) {
        SCOPED_TRACE(seed);
        // Otherwise the second pass would ask whether to replace small.out, and the exact list of
        // three boxes below would fail.
        std::filesystem::remove(path("small.out"));
        kelva_srand(seed);
        run("small");
        EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Processing program", "Testing program",
                                                              "Completed program"}));
        backend->boxes.clear();
        // The cd happens in the shell that std::system starts, so the test's own current directory
        // stays as it is. The seed must equal the one given to kelva_srand above.
        const std::string qz = std::string("cd '") + path("qz") + "' && '" QZ_BINARY_DIR "/cli/qz' run small.qz small.out --jobs 1 --quiet --seed " +
                               std::to_string(seed);
        ASSERT_EQ(std::system(qz.c_str()), 0);
        for (const char* file : {"small.out", "codes.txt", "trees.txt"}) {
            // Two empty files would compare equal, so emptiness is ruled out first. Comparing
            // inside EXPECT_TRUE makes a failure print the file's name instead of both contents.
            EXPECT_FALSE(read_file(file).empty()) << file;
            EXPECT_TRUE(read_file(file) == read_file(std::string("qz/") + file)) << file;
        }
    }
}

// Past the old limits (40,000 rows, a min correct above 32,767) the editor
// runs a script as qz runs it.
TEST_F(run_test, a_run_past_the_old_limits_writes_what_qz_writes) {
    std::string rows = "x,y\n", tests = rows;
    for (int r = 0; r < 40000; ++r) {
        // The first column runs from 0 to 1 in steps of 1/996 and starts over every 997 rows: row
        // 498 gives 0.5, row 996 gives 1, row 997 gives 0 again. The second is 1 in every third
        // row, else 0.
        rows += std::to_string(r % 997 / 996.0) + "," + std::to_string(r % 3 == 0) + "\n";
        // Copies the header and rows 0 to 99, so the test set is the first hundred training rows.
        if (r == 99) tests = rows;
    }
    const std::string script = "function domain dimension = 1 quantization = 16 2 coding = 8:2 1:1\n"
                               "training set from \"rows.csv\" test set from \"test.csv\"\n"
                               "tree size = 300 max epochs = 2 min correct = 39000 save tree to \"trees.txt\"\n";
    std::filesystem::create_directory(path("qz"));
    // Both directories get identical inputs, so that any difference in the outputs comes from the
    // programs.
    for (const char* dir : {"", "qz/"}) {
        write_file(std::string(dir) + "rows.csv", rows);
        write_file(std::string(dir) + "test.csv", tests);
        write_file(std::string(dir) + "big.qz", script);
    }
    window = std::make_unique<main_window>(QString::fromStdString(path("big.qz")));
    kelva_srand(3);
    run("big");
    EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Processing program", "Testing program",
                                                          "Completed program"}));
    // No --jobs here, so qz uses its default number of threads; the files must agree all the same.
    const std::string qz = std::string("cd '") + path("qz") + "' && '" QZ_BINARY_DIR
                           "/cli/qz' run big.qz big.out --quiet --seed 3";
    ASSERT_EQ(std::system(qz.c_str()), 0);
    for (const char* file : {"big.out", "trees.txt"}) {
        EXPECT_FALSE(read_file(file).empty()) << file;
        EXPECT_TRUE(read_file(file) == read_file(std::string("qz/") + file)) << file;
    }
}

TEST_F(run_test, run_reads_the_opened_script_wherever_the_dialogs_went) {
    // Another script of the same name where the current directory now is.
    std::filesystem::create_directory(path("elsewhere"));
    // A decoy: if the run looked the script up by its bare name, it would read this text and fail,
    // rather than complete with the three usual boxes.
    write_file("elsewhere/small.qz", "not a script\n");
    QDir::setCurrent(QString::fromStdString(path("elsewhere")));
    run("result");
    EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Processing program", "Testing program",
                                                          "Completed program"}));
    // The output name follows the current directory of the dialog.
    EXPECT_EQ(window->run_output_path(), path("elsewhere/result.out"));
    EXPECT_FALSE(read_file("elsewhere/result.out").empty());
}

TEST_F(run_test, a_run_writes_its_save_files_beside_its_script_whatever_directory_the_editor_enters_meanwhile) {
    rewrite_script(std::string(small_script) + "save tree to \"trees.txt\"\n");
    std::filesystem::create_directory(path("elsewhere"));
    // A second decoy, this time for the output: a save name resolved against the directory current
    // at the end of training would overwrite this file. Checking that it is kept and that
    // trees.txt beside the script is filled covers both halves of the rule.
    write_file("elsewhere/trees.txt", "kept\n");
    // As opening a script of another directory during training does.
    run("small", [&] { QDir::setCurrent(QString::fromStdString(path("elsewhere"))); });
    EXPECT_TRUE(shown("Completed program"));
    EXPECT_TRUE(read_file("elsewhere/trees.txt") == "kept\n");
    EXPECT_FALSE(read_file("trees.txt").empty());
    EXPECT_FALSE(read_file("small.out").empty());
}

TEST_F(run_test, stop_during_training_keeps_every_old_file_says_so_and_the_next_run_goes_to_its_end) {
    rewrite_script(std::string(small_script) + "save tree to \"trees.txt\"\n");
    write_file("trees.txt", "old trees\n");
    write_file("small.out", "old result\n");
    // "Replace existing small.out": Yes.
    run("small", [&] { backend->status().stop_button()->click(); });
    EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Replace existing small.out", "Processing program",
                                                          "Stopped processing small.qz "}));
    EXPECT_THAT(backend->boxes.back(), box("Stopped processing small.qz ", "zeRada", QMessageBox::Warning));
    EXPECT_EQ(backend->beeps, 0);
    EXPECT_EQ(read_file("trees.txt"), "old trees\n");
    EXPECT_EQ(read_file("small.out"), "old result\n");
    EXPECT_FALSE(window->closed());
    EXPECT_FALSE(window->run_in_progress());
    // A stop that left either flag set would also end the next run, which the second half of this
    // test would show.
    EXPECT_EQ(kelva_stop_requested, 0);
    EXPECT_EQ(prog_stop_requested, 0);

    // The Stop of an ended run does nothing; the next run writes everything.
    backend->status().stop_button()->click();
    backend->boxes.clear();
    run("small");
    EXPECT_EQ(backend->texts(), (std::vector<std::string>{"Replace existing small.out", "Processing program",
                                                          "Testing program", "Completed program"}));
    EXPECT_NE(read_file("trees.txt"), "old trees\n");
    EXPECT_NE(read_file("small.out"), "old result\n");
}

TEST_F(run_test, a_reader_message_about_a_line_of_the_script_puts_the_cursor_there) {
    struct row {
        std::string script;
        int line;  // 0: the cursor stays
    };
    // Its second line has one value where two are expected, so the message about it names a line
    // of this file and not of the script.
    write_file("two_values.csv", "0 0\n1\n");
    const row rows[] = {
        {"function domain dimension = 1\n  bogus = 3\n", 2},
        // A list's length is checked at the token after it.
        {"function domain dimension = 1\nquantization = 8 8\ncoding = 12:3\n\ntree size = 9\n", 5},
        // A line of a data file is not a line of the script.
        {"function domain dimension = 1\ntraining set from \"two_values.csv\"\n", 0},
        // Messages that name no line leave the cursor too.
        {small_script + std::string("save tree to \"no_dir/trees.txt\"\n"), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        write_file("case.qz", r.script);
        window = std::make_unique<main_window>(QString::fromStdString(path("case.qz")));
        window->edit().select_range(1, 1);
        backend->boxes.clear();
        run("case");
        ASSERT_FALSE(backend->boxes.empty());
        EXPECT_EQ(window->edit().marked_line(), r.line);
        const QTextCursor c = window->edit().textCursor();
        if (r.line == 0) {
            EXPECT_EQ(c.position(), 1);
            EXPECT_TRUE(window->edit().extraSelections().isEmpty());
        } else {
            // Block numbers count from 0, script lines from 1.
            EXPECT_EQ(c.blockNumber() + 1, r.line);
            EXPECT_EQ(c.positionInBlock(), 0);
            ASSERT_EQ(window->edit().extraSelections().size(), 1);
            EXPECT_EQ(window->edit().extraSelections()[0].cursor.blockNumber() + 1, r.line);
        }
    }
    // The mark goes with the next change of the text.
    write_file("case.qz", rows[0].script);
    window = std::make_unique<main_window>(QString::fromStdString(path("case.qz")));
    run("case");
    ASSERT_EQ(window->edit().marked_line(), 2);
    // Any edit may shift the lines, so a mark kept after it could point at the wrong one.
    window->edit().insertPlainText("x");
    EXPECT_EQ(window->edit().marked_line(), 0);
    EXPECT_TRUE(window->edit().extraSelections().isEmpty());
}

TEST_F(run_test, the_line_is_marked_only_when_the_run_read_the_editors_own_text) {
    // Three lines added in the editor move the bad line from 2 to 5.
    write_file("case.qz", "function domain dimension = 1\n  bogus = 3\n");
    // No has to come first. Saving writes the three added lines to case.qz, and a later pass would
    // then open a file whose bad line is already the fifth.
    for (mb_answer save : {mb_answer::no, mb_answer::yes}) {
        SCOPED_TRACE(save == mb_answer::yes ? "saved first" : "not saved");
        window = std::make_unique<main_window>(QString::fromStdString(path("case.qz")));
        window->edit().moveCursor(QTextCursor::Start);
        window->edit().insertPlainText("\n\n\n");
        backend->answers = {save};
        backend->boxes.clear();
        // Different output names keep a "Replace existing" box from appearing in the second pass
        // and shifting the parse error away from index 1.
        run(save == mb_answer::yes ? "saved" : "unsaved");
        ASSERT_GE(backend->boxes.size(), 2u);
        EXPECT_EQ(backend->boxes[1].text, save == mb_answer::yes ? "parse error, line 5.\n" : "parse error, line 2.\n");
        EXPECT_EQ(window->edit().marked_line(), save == mb_answer::yes ? 5 : 0);
    }
}

TEST(run_messages, name_a_line_of_the_script_only_in_the_readers_own_words) {
    struct row {
        const char* text;
        const char* caption;
        int line;
    };
    const row rows[] = {
        {"parse error, line 3.\n", "qz read_prog()", 3},
        {"too many elements in quantization list on line 12.\n", "qz read_prog()", 12},
        {"warning: tree(s) will be read from file 't.txt',\n\ttree size statement ignored, line 7.\n",
         "qz read_prog()", 7},
        {"train.csv, line 7: 3 values, 4 expected.\n", "qz read_prog()", 0},
        {"parse error, line 3.\n", "qz process_prog()", 0},
        {"Processing program", "QZ", 0},
    };
    for (const row& r : rows) EXPECT_EQ(script_line_of_message(r.text, r.caption), r.line) << r.text;
}

}  // namespace
