// The record of one data file that a script's set was read from: the
// reader makes it as the file's rows pass to the set, the program record
// keeps them (prog.data_files, in the order read), and the run's files,
// its results and what qz prints read them there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct data_file_record {
    std::string set;   // "training" or "test"
    std::string path;  // as the script names it
    size_t rows = 0;
    int columns = 0;
    std::vector<std::string> names;  // the header's fields; empty without a header
    // A set written in the script after it gave the set other rows.
    bool replaced = false;
};

// The file that the rows of `set` ("training", "test") come from now: its
// last record, unless a set written in the script replaced it; null for
// none.
const data_file_record* data_file_of_set(const std::vector<data_file_record>& files, std::string_view set);

// `training set "F": N rows of K values, header: x, y` (the first 8 names,
// then ", ..."), or `..., no header line`; control bytes shown as "\xNN".
std::string data_file_summary_text(const data_file_record& file);
