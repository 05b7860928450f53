// The message of a file that could not be opened, read or written, shared
// by every phase that touches files.
#pragma once

// "%s: \n\t%s\n" with the name and strerror(errno), caption "qz File Error".
void report_open_error(const char* name);
