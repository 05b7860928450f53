// Processing: turns a script read without errors into trained trees. It
// checks where codes and trees come from, makes or loads the codes and the
// trees, encodes the training set, trains every tree on its output bit and
// saves trees and codes when the script asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_file.h"

// Completes `prog`: codes, input_bits, output_bits, trees, train_inputs,
// train_outputs, and trees_folded when folded trees were saved. Gives 1 when
// processing finished, 0 when it stopped after one of its messages (owned by
// `owner`, caption "qz process_prog()") or because prog_stop_requested is
// set. Each save file is checked before any work (without being created or
// emptied), made complete beside its target at the end and put in place
// with the others in one sequence (whole_file_commit_all), as a run's files
// are, so a stop leaves every existing file as it was. A save that fails is
// reported with report_file_error and gives 0.
int16_t process_prog(platform_window owner);

// The same, but the save files are only made ready (whole_file_stage) and
// added to `staged_saves`, for the caller to commit once the run has
// succeeded, or to discard.
int16_t process_prog_staged(platform_window owner, std::vector<whole_file_staged>& staged_saves);

// Whether each save file of `prog` could be written, tried without creating
// or changing it (platform/whole_file.h's check); the first that could not
// is reported with report_open_error (its name and the system's reason).
bool save_files_writable();

// What processing checks and makes before training, for a check of the
// script that writes nothing: the same steps and messages as process_prog
// up to training (where codes and trees come from, the sets, the ranges,
// the codes made or read, the trees made or read and matched with the
// input width, the encoded training set), and whether each save file could
// be written, tried without creating or changing it ("qz File Error" with
// the system's reason otherwise). Gives 1 when every check passed, 0 after
// the first message. What it made stays in `prog` for release_prog_record.
int16_t check_prog(platform_window owner);

// The codes and the trees alone, made or loaded as process_prog makes or
// loads them, with the same messages: no training set, no training, no
// saving. For a script that loads both its codes and its trees nothing is
// drawn at random. Completes codes, input_bits, output_bits and trees;
// gives 1 when they are in place, 0 after a message.
int16_t process_codes_and_trees(platform_window owner);

