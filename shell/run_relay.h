// A run of the interpreter on a thread of its own, so that the window keeps
// answering while it trains: the GUI thread goes on handling every event.
//
// While the run lives, a relay is the installed platform backend. What the
// run's thread asks of the platform is done by the GUI thread on its behalf,
// through the backend installed before: message boxes (the run waits for
// each answer, and keys typed before a box reach the window they were typed
// in first; while a box or dialog of the editor is open the run's box waits
// for it to close, open_boxes.h), the wait cursor, the beep and the end of the program. The
// status display's lines are handed over and painted by the GUI thread at
// most 30 times a second, the latest lines each time (epochs between two
// paints are not drawn); the status window stays shown from training's
// first show to the run's next message box or its end, not hidden between
// trees. The pump does nothing on the run's thread. Calls made on the GUI
// thread itself (a question while the run goes on) pass straight through.
//
// The two threads meet only through the relay's own lock; the run's thread
// touches no Qt object. One run at a time: the library's state is global.
#pragma once

#include <functional>

// Runs `work` on a new thread and returns once it has ended, handling the
// GUI thread's events meanwhile (the caller's handler may be entered again,
// as under a modal dialog). An exception of `work` is thrown again here.
// The work resolves relative names against the current directory of the
// call's moment, whatever the GUI thread enters meanwhile (the thread has
// a directory of its own). Called on the GUI thread.
void run_off_gui_thread(const std::function<void()>& work);

// The shortest time between two paints of the status window.
inline constexpr int status_paint_interval_ms = 33;
