// For tests that run many cases in one process: every piece of state the
// interpreter and the library keep between runs back to that of a new
// process, each by the reset beside it.
#pragma once

// Releases the record and empties it, empties the last run's results and
// hints, lowers the stop flag, puts training's settings back
// (training_reset_for_tests) and the library in the state of a new process
// (kelva_reset_for_tests).
void prog_reset_for_tests();
