// Data files: examples kept in a CSV file instead of the script.
//
// Each non-empty line is one row: its values separated by commas (where
// the line has one), else by tabs (where it has one), else by blanks;
// blanks around a value are dropped, two commas or tabs in a row leave an
// empty value between them. A field may be quoted ("..." with "" for a
// quote inside), so that a name may hold a comma. Lines whose first non-blank character is "#" are
// comments. When the first row holds anything but numbers it is a header:
// its fields are kept as the column names and it is not a row. A carriage
// return before a line feed and a UTF-8 byte-order mark at the start are
// ignored.
//
// A value is a decimal number as any CSV writes it: an optional sign,
// digits with an optional point and fraction or a point and a fraction,
// and an optional exponent ("70000", "1e-5", ".5", "-3.25"). It becomes the
// 32-bit float that the same text written in a script as a real gives;
// written as an integer it gives the float of that integer (so "-0" is 0).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct data_table {
    std::vector<std::string> names;  // the header's fields; empty without a header
    std::vector<float> values;       // row by row, `columns` values to a row
    size_t rows = 0;
};

enum class data_read_status {
    ok,
    cannot_open,  // the file did not open or could not be read
    bad_row,      // a row with the wrong number of values, or a value that is no number
};

// Reads the file at `path` (relative to the current directory) into
// `table`; every row must hold `columns` values. Otherwise `message` holds
// the text to show, naming the file as `path` gives it: for a bad row with
// the 1-based line of the file ("train.csv, line 7: 3 values, 4
// expected.\n"), for a file that does not open in the form of the other
// open errors ("train.csv: \n\tNo such file or directory\n"). `table` is
// complete only on ok.
data_read_status read_data_file(const std::string& path, int columns, data_table& table, std::string& message);

// The value of one field, or false when the text is no number in the form
// above (surrounding blanks included).
bool data_number(std::string_view text, float& value);
