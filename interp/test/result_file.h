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
#include "platform/whole_file.h"

// Writes the result file at output_path from `prog`, whole, once its text is
// complete (platform/whole_file.h). A file that cannot be created is
// reported ("Cannot open %s ", caption "QZ File Error", owned by `owner`),
// at the start or at the end, and the call returns; the run goes on. A write
// that fails is reported with report_open_error. When prog_stop_requested
// is raised by the end the old file stays and nothing is reported. True
// when the new file took its place with every byte of it.
bool test_prog(platform_window owner, const char* output_path);

// The same up to the moment the new file would take the old one's place:
// the new file is made ready in `staged` (whole_file_stage) for the caller
// to commit together with the run's other files. True when it is; false
// after a stop (nothing reported) or a failure (reported as above).
bool test_prog_staged(platform_window owner, const char* output_path, whole_file_staged& staged);

// Reports a result file that could not be made or put in place, as
// test_prog does: "Cannot open %s " when it was not even created, else
// report_open_error; nothing after a stop.
void test_report_error(platform_window owner, const char* output_path, const whole_file_result& failed);

// Whether the result file at output_path can be written, found out without
// creating or emptying it; when it cannot, the message test_prog would give
// ("Cannot open %s ") is shown and the result is false.
bool test_output_writable(platform_window owner, const char* output_path);
