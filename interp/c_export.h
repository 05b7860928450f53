// The model of a completed run as one self-contained C99 source file: the
// codes of every column, the folded trees as fast-tree tables, the vote and
// the decoding. Its qz_model_predict gives for one example the value and
// the level of every codomain column exactly as testing computes them; with
// -DQZ_MODEL_MAIN it is also a program that predicts the examples of
// standard input, one a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/whole_file.h"

// Where the run driver writes the C file of a run that wrote its result;
// none: no file. Set by the caller of run_prog, never cleared by the run.
// The run counts it among its files ("the C file"), which must all differ.
extern std::optional<std::string> c_export_path;

// 1 once the run driver has put the file of the last run in place; 0 before
// and after a failure.
extern int16_t c_export_written;

// Whether the file at c_export_path (when set) could be written, found out
// before the run trains without creating or changing anything; reported
// ("Cannot write %s ", caption "QZ File Error", owned by `owner`) when not.
bool c_export_writable(platform_window owner);

// Makes the C text of the model held in `prog` (codes, trees, vote count;
// the trees folded or not) ready in `staged` (whole_file_stage) to take the
// place of c_export_path, for the run driver to commit with its other
// files; naming script_path and the generator's seed at the top. True when
// it is, or when c_export_path is not set (nothing staged). A write that
// fails is reported with report_open_error (the file's name and the
// system's reason); a stop (prog_stop_requested) is not reported. Either
// leaves an existing file as it was. Changes nothing in `prog`.
bool stage_c_model(platform_window owner, const char* script_path, whole_file_staged& staged);

// The C text of the model in `prog` to `stream`: 0 when everything was
// written, 1 otherwise.
int write_c_model(FILE* stream, const char* script_path, uint32_t seed);
