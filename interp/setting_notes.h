// Notes on the settings of a script that was read, for a check to give on
// standard output: where a default the language keeps may not be what the
// user wants.
#pragma once

#include <string>
#include <vector>

// From `prog` after reading, in this order:
// - "the ranges include the test set; ..." when a range comes from the data
//   (no code file, not both smallest and largest), the script has a test
//   set and no "ranges from training set";
// - "min correct is 0: every tree runs all its epochs" when trees are
//   trained (max epochs above 0) and no "min correct" was given.
// Each text is without a prefix or a line end.
std::vector<std::string> setting_notes();
