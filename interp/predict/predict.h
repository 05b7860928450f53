// Predictions: saved codes and trees applied to new rows of domain values.
//
// The script must load both its codes ("load coding from") and its trees
// ("load tree from"), with the dimensions and the vote of the run that
// saved them. Each row of the data file holds the domain values only, in
// the form of the sets read from files (interp/read/data_file.h). Nothing is
// trained, saved or drawn at random; the script's sets are read but not
// used. Every computed value and level equals the one that a run with the
// same trees writes for the same domain values.
//
// The code file may record the model's columns (interp/outputs/column_record.h):
// their names and the labels of its classes. DATA's first line and its
// columns are matched against those names (interp/predict/model_columns.h); the
// same names in another order are taken by name, with a note. A first row
// that holds the column numbers (0,1 .. or 1,2 ..) of a model without names
// is taken as a row, with a note that --with-header would take it as a
// header.
//
// The output file is CSV with line feeds: a header of the domain columns'
// names (the model's, else DATA's own when it has a header, else x1, x2 ..)
// and NAME,NAME_level for each codomain column (the model's name, else y1,
// y2 ..); then one line per row: the domain values in the model's order,
// and for every codomain column the computed value and its level (the
// level's label where the model has labels). Values are written with the digits that read back the
// same number (interp/outputs/exact_numbers.h: a domain value as its float, a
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
#include <functional>
#include <string>
#include <vector>

#include "interp/read/data_file.h"
#include "interp/predict/model_columns.h"
#include "interp/run_options.h"
#include "platform/platform.h"

// Columns a caller adds after the predicted ones (qz explain), each field
// after its comma: `header` gives the header's fields from the output's
// domain and codomain column names, `row` a row's fields from its domain
// values in the model's order, called once the row is predicted, with the
// record's codes and (folded) trees in place. Either may be empty: nothing
// is added.
struct prediction_extra {
    std::function<std::string(const std::vector<std::string>& domain, const std::vector<std::string>& codomain)>
        header;
    std::function<std::string(const float* row)> row;
};

struct predict_options {
    // guess: the rule of interp/predict/model_columns.h; with, without: as told
    // (--with-header, --without-header).
    data_header header = data_header::guess;
};

// Reads the script, the codes and trees it loads and the data file, and
// writes the output file. Before the data file is read, the output file is
// refused when it names a file that is read (the script, its data files,
// the code and tree load files, the data file: "QZ File Error", as a run
// refuses its files) or cannot be written (its name and the system's
// reason, "qz File Error"). Gives 1 when the output file was written, 0
// after a message: the reader's, processing's, a data file's error or "F
// has no data rows.\n" (as the reader shows those of set files), an output
// file that could not be written, or "qz predict_prog()" for a script that
// does not load both codes and trees, whose code file's column record does
// not read or fit, or whose DATA header does not name the model's columns
// ("qz read_prog()", as a data file's errors). Gives 0 without a message
// when prog_stop_requested is set before the output's last stop check
// (then run_committed stays 0). The record is released in every case.
// `notes`, when given, receives the notes for standard output. `run` is
// applied as a run's options (run_options.h).
int16_t predict_prog(platform_window owner, const char* script_path, const char* data_path,
                     const char* output_path, const predict_options& options = {},
                     std::vector<std::string>* notes = nullptr, const prediction_extra& extra = {},
                     const run_options& run = {});

// The steps of predict_prog that another command applying a saved model
// can take, on the record `prog` after its script was read:
//
// Whether the script loads both its codes and its trees; else shows
// predict_prog's message and gives false.
bool predict_script_loads_model(platform_window owner);

// Reads the model's column record, DATA with the header rule of
// `options`, then the codes and trees (processing); checks the labels
// against the codes. False after a message, or after a stop (none).
bool predict_read_model_and_data(platform_window owner, const char* data_path, const predict_options& options,
                                 model_columns& model, data_table& table);

// The note for DATA's columns taken by name in another order.
std::string predict_order_note(const model_columns& model);
