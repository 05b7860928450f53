// The editor on a real X server with a window manager: a script is opened
// and run, and keys typed while its trees train arrive in the editor (the
// status window that training shows never takes the keyboard), and the
// desktop's Save shortcut saves during the run. Run by under_x.sh.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWindow>
#include <functional>

#include "kelva/kelva.h"
#include "interp/prog_record.h"
#include "shell/edit_control.h"
#include "shell/main_window.h"
#include "shell/status_window.h"
#include "tests/shell/qt_backend_support.h"
#include "tests/shell/shell_support.h"

namespace {

constexpr const char* script = R"(function domain dimension = 1
quantization = 16 16
coding = 24:3 24:3
training set size = 8
training set = 0 0  0.1 0.1  0.2 0.2  0.3 0.3  0.5 0.5  0.7 0.7  0.8 0.8  1 1
test set size = 3
test set = 0.1 0.1  0.5 0.5  0.9 0.9
tree
size = 200
max epochs = 30
vote = 3
)";

constexpr const char* typed = "typed while training";

// Lets Qt and the X server work until `done` holds; false when it did not
// within the bound (a hung display, not a measure of speed).
bool settle_until(const std::function<bool()>& done, int bound_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sends keys through the X server as a keyboard would (xdotool).
bool x_keys(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral(QZ_XDOTOOL), arguments) == 0;
}

class typing_during_run : public temp_dir_test {
protected:
    void TearDown() override {
        kelva_stop_requested = 0;
        prog_stop_requested = 0;
        temp_dir_test::TearDown();
    }
};

TEST_F(typing_during_run, keys_typed_while_trees_train_arrive_in_the_editor) {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    test_qt_backend backend;
    write_file("typing.qz", script);
    main_window window(QString::fromStdString(path("typing.qz")));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(settle_until([&] { return QApplication::activeWindow() == &window; }));
    window.edit().moveCursor(QTextCursor::End);

    bool status_took_focus = false;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* w) {
        if (w && w == backend.status().windowHandle()) status_took_focus = true;
    });

    bool arrived = false, training_then = false, saved = false;
    bool acted = false;
    backend.on_status_show = [&] {
        acted = true;
        status_window& status = backend.status();
        // The window manager has mapped the status window and done what it
        // does with a new window.
        ASSERT_TRUE(settle_until([&] { return status.windowHandle() && status.windowHandle()->isExposed(); }));
        QElapsedTimer pause;
        pause.start();
        settle_until([&] { return pause.elapsed() > 300; });

        ASSERT_TRUE(x_keys({"type", "--delay", "20", typed}));
        arrived = settle_until([&] { return window.edit().text().endsWith(typed); });
        training_then = window.run_in_progress() && status.isVisible();

        ASSERT_TRUE(x_keys({"key", "ctrl+s"}));
        saved = settle_until([&] { return read_file("typing.qz") == window.edit().text().toStdString(); });
    };
    dialog_script dialogs;
    dialogs.actions.push_back(type_and_ok("typing"));
    window.command(cmd::run);

    ASSERT_TRUE(acted) << "training never showed the status window";
    EXPECT_TRUE(arrived) << window.edit().text().toStdString();
    EXPECT_TRUE(training_then);
    EXPECT_FALSE(status_took_focus);
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_TRUE(saved);
    EXPECT_EQ(read_file("typing.qz"), std::string(script) + typed);
    EXPECT_EQ(backend.texts(), (std::vector<std::string>{"Processing program", "Testing program",
                                                         "Completed program"}));
}

}  // namespace
