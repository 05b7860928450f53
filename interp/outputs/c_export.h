// The model of a completed run as one self-contained C99 source file: the
// codes of every column, the folded trees as fast-tree tables, the vote and
// the decoding. Its qz_model_predict gives for one example the value and
// the level of every codomain column exactly as testing computes them; with
// -DQZ_MODEL_MAIN it is also a program that predicts the examples of
// standard input, one a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "interp/outputs/run_output.h"

// The C file at `path` as an output of a run ("the C file", tried before
// the run): its text is the model held in `prog` once testing is done
// (codes, trees, vote count; the trees folded or not), naming script_path
// and the run's seed at the top. A text that could not be made gives EIO
// or the memory stream's error. Changes nothing in `prog`.
run_output c_model_output(const std::string& path, const std::string& script_path, uint32_t seed);

// The C text of the model in `prog` to `stream`: 0 when everything was
// written, 1 otherwise.
int write_c_model(FILE* stream, const char* script_path, uint32_t seed);
