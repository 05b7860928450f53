// Hints: what the reader and processing know about a failure beyond the
// text of its message ("line 8: expected max epochs, ..."), kept for qz to
// print on standard output after a failed run or a check. The messages
// themselves are unchanged; a hint only adds to them.
//
// The run driver empties the list with the reset of the program record. The
// main thread only, like the record.
#pragma once

#include <string>
#include <vector>

// Adds a hint (the text without a prefix or a line end).
void hint_add(std::string text);

// The hints of the last run or check, in the order they were found.
const std::vector<std::string>& run_hints();

// Empties the list.
void hints_reset();
