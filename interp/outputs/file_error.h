// The message of a file that could not be opened, read or written, shared
// by every phase that touches files.
#pragma once

// "%s: \n\t%s\n" with the name and strerror(error), caption "qz File Error",
// exclamation icon, no owner.
void report_file_error(const char* name, int error);

// report_file_error with errno, for a failure that the C library reported.
void report_open_error(const char* name);
