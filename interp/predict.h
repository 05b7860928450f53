// Predictions: saved codes and trees applied to new rows of domain values.
//
// The script must load both its codes ("load coding from") and its trees
// ("load tree from"), with the dimensions and the vote of the run that
// saved them. Each row of the data file holds the domain values only, in
// the form of the sets read from files (interp/data_file.h). Nothing is
// trained, saved or drawn at random; the script's sets are read but not
// used. Every computed value and level equals the one that a run with the
// same trees writes for the same domain values.
//
// The output file is CSV with line feeds: a header of the domain columns'
// names (the data file's own when it has a header, else x1, x2 ..) and
// y1,y1_level, y2,y2_level .. for the codomain columns; then one line per
// row: the domain values, and for every codomain column the computed value
// and its level. Values are written with the digits that read back the
// same number (interp/exact_numbers.h: a domain value as its float, a
// computed value as its double); levels as integers.
// The file is written whole as a run writes its files: staged complete
// beside the old one, which it replaces in one step that the stop signals
// do not cut (whole_file_commit_all); a stop before that step keeps the old
// file. A domain value outside its column's code takes the nearest end
// level, as in a run, but is not warned of one by one: each such column
// gets one warning (caption "qz") with the count, once every row is
// predicted.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Reads the script, the codes and trees it loads and the data file, and
// writes the output file. Before the data file is read, the output file is
// refused when it names a file that is read (the script, its data files,
// the code and tree load files, the data file: "QZ File Error", as a run
// refuses its files) or cannot be written (its name and the system's
// reason, "qz File Error"). Gives 1 when the output file was written, 0
// after a message: the reader's, processing's, a data file's error or "F
// has no data rows.\n" (as the reader shows those of set files), an output
// file that could not be written, or "qz predict_prog()" for a script that
// does not load both codes and trees. Gives 0 without a message when
// prog_stop_requested is set before the output's last stop check (then
// run_committed stays 0). The record is released in every case.
int16_t predict_prog(platform_window owner, const char* script_path, const char* data_path,
                     const char* output_path);
