// Data files: examples kept in a CSV file instead of the script.
//
// Each non-empty line is one row: its values separated by commas (where
// the line has one), else by tabs (where it has one), else by blanks;
// blanks around a value are dropped, two commas or tabs in a row leave an
// empty value between them. A field may be quoted ("..." with "" for a
// quote inside), so that a name may hold a comma. Lines whose first
// non-blank character is "#" are comments. A line ends at a line feed, a
// carriage return and line feed, or a carriage return alone; a UTF-8
// byte-order mark at the start is ignored.
//
// The first line is a header when the caller says so, or, left to the
// file, when none of its fields reads as a number (the first field may be
// empty, as pandas writes it above its index), or when its fields are the
// column numbers 0, 1 .. K-1 or 1 .. K that pandas and R write for columns
// without names, K the number of columns asked for (again after an
// optional empty field, which may also be one of those columns). A header's fields are kept as the
// column names and it is not a row; any other first line is a row, with
// the errors of a row.
//
// A value is a decimal number as any CSV writes it: an optional sign,
// digits with an optional point and fraction or a point and a fraction,
// and an optional exponent ("70000", "1e-5", ".5", "-3.25"). It becomes the
// 32-bit float that the same text written in a script as a real gives;
// written as an integer it gives the float of that integer (so "-0" is 0).
// A number whose magnitude is beyond the largest 32-bit float is an error,
// as are "nan" and "inf".
//
// The file is read as a stream, a block at a time (so a pipe or a FIFO
// reads as well as a file): memory goes to the values kept, 4 bytes each,
// and to one line at a time (a few megabytes of lines in a large file,
// whose rows are parsed on several threads). A line longer than data_line_limit is refused
// once that much of it is read, a file with more rows than the caller
// can hold at the first row past its limit. A regular file whose size or
// modification time changes while it is read is refused. The options'
// stop check (the run's stop_requested, as the reader and predict pass it)
// is asked before every block (at least every 64 KB), and a FIFO, pipe or
// device is opened without waiting for its writer and waited for a tenth
// of a second at a time (platform/input_stream.h, whose input_file reads
// the bytes), so that a stop ends the read of a slow or blocked file at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_stream.h"

// Rows of `columns` floats, kept in blocks of whole rows.
struct data_table {
    std::vector<std::string> names;  // the header's fields; empty without a header
    size_t rows = 0;
    int columns = 0;
    std::vector<std::vector<float>> blocks;  // rows_per_block rows each, the last one partly filled
    size_t rows_per_block = 1;

    // The `columns` values of row r (r < rows).
    const float* row(size_t r) const { return blocks[r / rows_per_block].data() + r % rows_per_block * columns; }
};

enum class data_read_status {
    ok,
    cannot_open,    // the file did not open or could not be read
    bad_row,        // a row or the file as a whole is not one the reader takes (the message says why)
    too_many_rows,  // more rows than options.max_rows; no message: the caller tells its limit
    stopped,        // the options' stop check said to stop; no message
};

enum class data_header {
    guess,    // the first line tells (above)
    with,     // the first line is a header
    without,  // the first line is a row
};

struct data_read_options {
    data_header header = data_header::guess;
    size_t max_rows = SIZE_MAX;  // more rows than this: too_many_rows
    // When set, decides in place of the guess whether the first line's
    // fields are a header.
    std::function<bool(const std::vector<std::string>& fields)> header_rule = nullptr;
    // When set, checks a header's fields: a text that is not empty refuses
    // the file (bad_row) with the message "F, line N: " and that text.
    std::function<std::string(const std::vector<std::string>& fields)> header_check = nullptr;
    // Asked before each block and while a slow file waits; true stops the
    // reading (stopped). Null never stops.
    input_stop_check stop = nullptr;
    // The most threads that parse a large regular file (at most 8 are
    // used); 1 parses on the calling thread alone.
    int threads = 8;
};

// A line that is read no further: its values cannot fit a row of any
// sensible width, or it is no text file at all.
constexpr size_t data_line_limit = size_t{4} << 20;

// Reads the file at `path` (relative to the current directory) into
// `table`; every row must hold `columns` values. Otherwise `message` holds
// the text to show, naming the file as `path` gives it (its control bytes
// shown as "\xNN"): for a bad row with
// the 1-based line of the file ("train.csv, line 7: 3 values, 4
// expected.\n", "train.csv, line 2: '1e39' is beyond the range of a 32-bit
// float.\n"), "train.csv has no data rows.\n", "train.csv changed while it
// was read.\n"; for a file that does not open in the form of the other open
// errors, a relative name followed by the absolute path tried
// ("train.csv (/srv/data/train.csv): \n\tNo such file or directory\n").
// A field that is no number is shown with its control bytes as "\xNN" and,
// where it holds one, a NUL byte, a byte-order mark or UTF-16 text named
// in words. `table` is complete only on ok.
data_read_status read_data_file(const std::string& path, int columns, data_table& table, std::string& message,
                                const data_read_options& options = {});

// Whether a header's field is a name: not empty, no number in any form
// (nan and inf included), no NUL byte.
bool data_name(const std::string& field);

// Whether the text has the form of a number above (surrounding blanks
// included), whatever its magnitude.
bool data_number_form(std::string_view text);

// The value of one field, or false when the text is no number in the form
// above or its magnitude is beyond the largest 32-bit float.
bool data_number(std::string_view text, float& value);

// Called, when set, after each read of a block of a data file (for tests
// that change a file or raise a stop while it is read).
extern void (*data_block_hook)();

// A regular file of at least this many bytes is parsed on several threads
// after its first row, this many bytes of lines at a time; the rows,
// messages and limits are those of the reading of one line at a time.
// Changed by tests only.
extern size_t data_parallel_bytes;
