// The user's Stop of a run (the status window's button, Escape or
// Ctrl+Break): it raises the stop flags of the library and the interpreter,
// as closing the window does, so that the run ends at its next example with
// every old file kept; unlike closing, the flags go down again when the run
// has ended, so that the next run goes to its end. GUI thread only.
#pragma once

// A run begins: from now on a stop may be asked.
void run_stop_begin();
// Raises both stop flags when a run is in progress; false (nothing done)
// when none is or the stop was asked already.
bool run_stop_request();
// Whether a stop was asked during the run in progress.
bool run_stop_requested();
// The run has ended: gives whether a stop was asked during it. With
// `lower_flags`, a stop that was asked lowers both stop flags again (not
// when the program is ending; flags raised otherwise stay up).
bool run_stop_end(bool lower_flags);
