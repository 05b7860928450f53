// What the desktop tests share: xdotool run as a user's keyboard and mouse,
// the windows the X server shows (found by name, waited for on the real
// clock) and the editor started as a program in a directory of its own.
#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <qwindowdefs.h>
#include <QStringList>
#include <chrono>
#include <string>

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start);

// Runs xdotool with `arguments` and gives what it printed (empty when it
// did not end within ten seconds).
QString xdotool(const QStringList& arguments);

// The first visible window whose name matches `pattern`, waited for up to
// `bound_s`; 0 when none came.
WId wait_for_window(const QString& pattern, double bound_s = 20);
// Whether a visible window's name matches `pattern` now.
bool window_shown(const QString& pattern);
WId active_window();
QString name_of(WId window);
// Waits until the active window is not `other` and is named `name`; 0 when
// none became active within `bound_s`.
WId wait_for_active(const QString& name, WId other, double bound_s = 20);

// zeRada started in `dir` on `script` (a name in `dir`), with a lock file
// of its own there and the variables of `environment` ("NAME=value") set.
// Gives the main window, active, or 0.
WId start_editor(QProcess& editor, const std::string& dir, const std::string& script,
                 const QStringList& environment = {});
// The geometry of a window as the X server has it (no window manager's
// frame); an empty rectangle when it cannot be read.
QRect geometry_of(WId window);

// The size of the file at `path`, or -1 when there is none.
long long size_of(const std::string& path);

// A script whose trees train for a while: 48 trees of 128 leaves over 96
// clashing examples, `epochs` epochs each. `domain_lines` go after the
// coding (save coding to ...), `tree_lines` at the end (save tree to ...).
std::string training_script(int epochs, const std::string& domain_lines = {}, const std::string& tree_lines = {});
// Seconds that qz takes to run `script` (a name in `dir`), or -1 when it
// failed.
double time_qz_run(const std::string& dir, const std::string& script);
// The epochs for which training_script trains for about `seconds` in qz,
// found in a scratch directory once per program.
int epochs_for_seconds(double seconds);

// The steps of a Run from the main window `main`: F5, `output` typed into
// "OutFile" (Yes when it asks to replace an existing file), OK on
// "Processing program"; true once that box has gone.
bool start_run(WId main, const QString& output, bool replaces = false);
// Waits until `window` is the active one; false when it did not become so
// within `bound_s`.
bool wait_until_active(WId window, double bound_s = 10);
// Presses Return in the next box named `title` that becomes active (not
// `other`); gives the box, or 0 when none came within `bound_s`.
WId answer(const QString& title, WId other, double bound_s = 30);
