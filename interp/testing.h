// Testing: evaluates the test set with the trained, folded trees and writes
// the result file.
//
// The result file: the line "%d\r\n" with codomain_count, then one line per
// test example: for every column "%s%f %d" (separator, test value, its
// level), then for every codomain column "\t%f %d" (the value of the level
// the trees compute, that level), then "\r\n". Each output bit is the
// majority vote of its group of trees; a codomain column's bits decode to
// the nearest level of its code.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Writes the result file at output_path from `prog`. A file that cannot be
// created is reported ("Cannot open %s ", caption "QZ File Error", owned by
// `owner`) and the call returns; the run goes on.
void test_prog(platform_window owner, const char* output_path);

// 1 when the last test_prog created its result file and wrote every byte of
// it; 0 before any test of the run and after a failure.
extern int16_t test_result_written;
