// Opening a file to read without waiting without end: a FIFO with no
// writer, or one whose writer is slow, must not hold up a program that has
// been asked to stop.
#pragma once

#include <cstdio>

// Asked while the reading waits; true gives up (errno ECANCELED).
using input_stop_check = bool (*)();

// Opens `path` for reading as a buffered stream. A regular file is opened
// as fopen(path, "r") opens it. Anything else that opens (a FIFO, a pipe, a
// device) is opened without waiting for a writer and read to its end at
// once, into memory, with `stop` asked at least every tenth of a second
// while it waits; the stream then reads that copy. A directory does not
// open (EISDIR). Null with errno set when the file did not open or could
// not be read, or when `stop` said to give up. The caller closes the
// stream with fclose.
FILE* input_stream_open(const char* path, input_stop_check stop);

// How long one wait for a slow file lasts before the stop check is asked
// again.
inline constexpr int input_stop_check_ms = 100;

// Waits until `fd` (opened non-blocking: a pipe, a FIFO, a device) can be
// read without waiting, at most input_stop_check_ms: 1 when it can (bytes,
// or its end once a writer came and went), 0 when the caller should ask
// its stop check and wait again (no bytes yet, an interrupted wait; a FIFO
// that no writer opened yet reads as its end and waits here), -1 on a
// fault with errno set. The one wait of the program's readers.
int input_wait_readable(int fd);
