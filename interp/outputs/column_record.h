// What a saved model knows of its columns beyond their codes: the names of
// the run's data files' header and, for a model saved from Python, the
// class labels of its codomain columns.
//
// The record is one comment line after the last code of a code file:
//
//   # qz columns: {"names":["a","b","y"],"labels":[["cat","dog"]]}
//
// A reader of codes reads as many codes as the script has columns and
// never looks past the last one, so the line changes nothing for a reader
// that does not know it, and a code file without it reads as before (no
// names, no labels). The line is kept in the code file itself, not beside
// it, so that the names travel and are replaced with their codes in one
// step. After the marker comes one JSON object on one line: "names", the
// name of every column (domain columns first) or of the domain columns
// only; "labels", one entry per codomain column, null or the label of
// every level (a string or a number, kept as the text the JSON gives it).
// Other members are skipped. Strings are written with their bytes as they
// are (a name need not be UTF-8), control characters, quotes and
// backslashes escaped.
#pragma once

#include <string>
#include <vector>

struct column_record {
    std::vector<std::string> names;                // empty: no names known
    std::vector<std::vector<std::string>> labels;  // per codomain column, empty: none known

    bool empty() const;
};

// The marker that starts the record's line.
inline constexpr const char* column_record_marker = "# qz columns: ";

// The record's line, with its line feed; "" for an empty record, so that a
// code file of a run without names is the codes alone.
std::string column_record_text(const column_record& record);

// Reads the JSON object of a record's line (the text after the marker).
// False, with `error` saying what is wrong, for text that is no such
// object or whose members have other forms.
bool column_record_parse(const std::string& text, column_record& record, std::string& error);

enum class column_record_read { none, found, bad };

// Looks for the record's line in the file at `path`: none when the file
// holds none, does not open (the reader of its codes tells about that) or
// is no regular file (a FIFO's text is read once, by the reader of its
// codes); bad, with `error`, when its line does not read.
column_record_read column_record_of_file(const std::string& path, column_record& record, std::string& error);

// What a run knows of its columns, for the code file it saves: the names
// of its data files' header; without those, and for the labels, the record
// of the code file it loaded, where that fits the script's columns.
column_record column_record_of_run();
