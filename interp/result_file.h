// The result file: testing evaluates the test set with the trained, folded
// trees and writes what they compute.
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

// Writes the result file at output_path from `prog`, whole, once its text is
// complete (platform/whole_file.h). A file that cannot be created is
// reported ("Cannot open %s ", caption "QZ File Error", owned by `owner`),
// at the start or at the end, and the call returns; the run goes on. A write
// that fails is reported with report_open_error. When prog_stop_requested
// is raised by the end the old file stays and nothing is reported.
// `before_result`, when given, is called once the new file is complete
// beside the old one (platform/whole_file.h's staging), just before it takes
// the old one's place, unless a stop was raised or the new file could not be
// made; when it gives false the old file stays and nothing more is reported
// (the call tells what went wrong itself).
using test_before_result = bool (*)();
void test_prog(platform_window owner, const char* output_path, test_before_result before_result = nullptr);

// Whether the result file at output_path can be written, found out without
// creating or emptying it; when it cannot, the message test_prog would give
// ("Cannot open %s ") is shown and the result is false.
bool test_output_writable(platform_window owner, const char* output_path);

// 1 when the last test_prog created its result file and wrote every byte of
// it; 0 before any test of the run and after a failure.
extern int16_t test_result_written;
