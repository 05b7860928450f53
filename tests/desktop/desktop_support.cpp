/*
 * Drives windows by running xdotool anew for each key press or question, and starts the editor and
 * qz as child processes. What xdotool prints is parsed to a window id; empty output parses to 0,
 * which stands for "no window" throughout. The waits poll against a steady clock, and the steps of
 * a run are built on them, passing on the id of the box just answered so that it is not taken for
 * the next one. The script and timing functions use no window: they build a training script and
 * fit its epoch count by timing qz itself.
 */
#include "tests/desktop/desktop_support.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/test_files.h"

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

QString xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral(QZ_XDOTOOL), arguments);
    // This also fails at once when xdotool could not be started, so callers see that as empty
    // output too.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

WId wait_for_window(const QString& pattern, double bound_s) {
    const auto start = clock_type::now();
    for (;;) {
        const QString found = xdotool({"search", "--onlyvisible", "--name", pattern});
        if (!found.isEmpty()) return found.split('\n').first().toULongLong();
        // The bound is tested after the search, so a bound of 0 still looks exactly once;
        // window_shown relies on this.
        if (seconds_since(start) >= bound_s) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool window_shown(const QString& pattern) { return wait_for_window(pattern, 0) != 0; }

WId active_window() { return xdotool({"getactivewindow"}).toULongLong(); }
QString name_of(WId window) { return xdotool({"getwindowname", QString::number(window)}); }

WId wait_for_active(const QString& name, WId other, double bound_s) {
    const auto start = clock_type::now();
    // Here the bound is tested first: a bound of 0 would give 0 without looking.
    while (seconds_since(start) < bound_s) {
        WId w = active_window();
        if (w != 0 && w != other && name_of(w) == name) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

WId start_editor(QProcess& editor, const std::string& dir, const std::string& script,
                 const QStringList& environment) {
    editor.setWorkingDirectory(QString::fromStdString(dir));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZ_LOCK_FILE", QString::fromStdString(dir + "/zeRada.lock"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The editor's settings as a new user's: none.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir + "/config"));
    // Inserted last, so a caller's setting replaces one made above. Only the first '=' splits:
    // "A=b=c" sets A to "b=c".
    for (const QString& setting : environment) env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    editor.setProcessEnvironment(env);
    editor.start(QStringLiteral(QZ_ZERADA), {QString::fromStdString(script)});
    if (!editor.waitForStarted()) return 0;
    const QString title = QString("zeRada - %1").arg(QString::fromStdString(script));
    // The title is escaped and anchored because xdotool takes a pattern: the dot in "boxes.qz"
    // must match only a dot.
    const WId main = wait_for_window("^" + QRegularExpression::escape(title) + "$");
    if (main == 0) return 0;
    xdotool({"windowactivate", "--sync", QString::number(main)});
    return wait_for_active(title, 0);
}

long long size_of(const std::string& path) {
    std::error_code error;
    // The error_code overload reports a missing file without throwing; an empty file gives 0, not
    // -1.
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

std::string training_script(int epochs, const std::string& domain_lines, const std::string& tree_lines) {
    std::string s = "function domain dimension = 1\nquantization = 16 16\ncoding = 24:4 16:3\n";
    s += domain_lines;
    s += "largest = 1 1\nsmallest = 0 0\ntraining set size = 96\ntraining set =";
    // A fixed seed makes the examples the same in each run, so timings of one script compare. The
    // unsigned product wraps at 32 bits; the first state is 3554416254, whose upper 24 bits end in
    // 438, giving 0.438.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) % 1000) / 1000.0;
    };
    for (int i = 0; i < 96; ++i) {
        char pair[40];
        std::snprintf(pair, sizeof pair, "  %.3f %.3f", next(), next());
        s += pair;
    }
    s += "\ntest set size = 3\ntest set = 0.1 0.1  0.5 0.5  0.9 0.9\ntree\n";
    s += "size = 128\nmin correct = 96\nmax epochs = " + std::to_string(epochs) + "\nvote = 3\n";
    s += tree_lines;
    return s;
}

double time_qz_run(const std::string& dir, const std::string& script) {
    const auto start = clock_type::now();
    // The quotes keep paths with spaces whole. The time measured includes starting the shell.
    const std::string command = std::string("cd '") + dir + "' && '" QZ_QZ "' run '" + script +
                                "' qz_run.out --seed 1 --quiet";
    if (std::system(command.c_str()) != 0) return -1;
    return seconds_since(start);
}

int epochs_for_seconds(double seconds) {
    // Kept between calls: the first call settles the value, and later ones return it whatever
    // `seconds` they pass.
    static int epochs = 0;
    if (epochs > 0) return epochs;
    temp_dir dir;
    epochs = 300;
    for (int tries = 0; tries < 3; ++tries) {
        write_file(dir.file("time.qz"), training_script(epochs));
        const double took = time_qz_run(dir.path, "time.qz");
        if (took < 0) return epochs;
        if (took >= seconds * 0.7 && took <= seconds * 1.5) break;
        // Scales in proportion: 300 epochs in 0.5 s, with 1.5 s wanted, give 900. The floor of
        // 0.05 s limits the growth after a very short run. The count set on the third try is
        // returned untimed.
        epochs = std::clamp(static_cast<int>(epochs * seconds / std::max(took, 0.05)), 20, 30000);
    }
    return epochs;
}

bool start_run(WId main, const QString& output, bool replaces) {
    xdotool({"key", "F5"});
    const WId out_file = wait_for_active("zeRada", main);
    if (out_file == 0) return false;
    xdotool({"type", output});
    xdotool({"key", "Return"});
    WId before = out_file;
    // The question about replacing has the same title as the "OutFile" box, so only the id tells
    // them apart.
    if (replaces && (before = answer("zeRada", out_file)) == 0) return false;
    const WId processing = answer("QZ", before);
    if (processing == 0) return false;
    // The box goes; a short run may bring up its next box at once.
    const auto start = clock_type::now();
    // An active window of 0 may be just the moment between two windows, so it does not yet count
    // as the box having gone.
    while (active_window() == processing || active_window() == 0)
        if (seconds_since(start) > 10) return false;
    (void)main;
    return true;
}

bool wait_until_active(WId window, double bound_s) {
    const auto start = clock_type::now();
    while (active_window() != window) {
        if (seconds_since(start) > bound_s) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

WId answer(const QString& title, WId other, double bound_s) {
    const WId box = wait_for_active(title, other, bound_s);
    if (box != 0) xdotool({"key", "Return"});
    return box;
}

QRect geometry_of(WId window) {
#ifdef QZ_XWININFO
    QProcess p;
    p.start(QStringLiteral(QZ_XWININFO), {"-id", QString::number(window)});
    if (!p.waitForFinished(10000)) return {};
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    const auto value = [&](const char* key) {
        QRegularExpressionMatch m = QRegularExpression(QString("%1:\\s*(-?\\d+)").arg(key)).match(info);
        // A line that is not found counts as 0, so output without any of them gives an empty
        // rectangle. The optional minus admits windows partly off the screen.
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
#else
    (void)window;
    return {};
#endif
}
