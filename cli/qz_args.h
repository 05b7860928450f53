// The qz command line, parsed.
//
//   qz run SCRIPT OUTPUT [--seed N] [--quiet] [--progress] [--jobs N] [--memory SIZE]
//          [--report FILE.json [--explain]] [--export-c FILE.c] [--predictions FILE.csv]
//   qz check [--syntax-only] SCRIPT
//   qz predict SCRIPT DATA OUTPUT [--with-header | --without-header] [--jobs N]
//   qz explain SCRIPT DATA OUTPUT [--with-header | --without-header]
//   qz --help | --version
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class qz_command { run, check, predict, explain, help, version };

struct qz_args {
    qz_command command = qz_command::help;
    std::string script;
    std::string output;
    std::string data;  // predict, explain: the rows to predict
    std::optional<uint32_t> seed;
    bool quiet = false;
    bool progress = false;
    std::optional<int> jobs;  // trees training at once (predict: threads); unset: the cores available
    std::optional<size_t> memory;  // the run's memory budget in bytes; unset: the machine's share
    std::string report;  // the JSON report's path, empty for none
    std::optional<std::string> export_c;  // the C file of the model, when asked for
    std::optional<std::string> predictions;  // the predictions file (CSV), when asked for
    bool syntax_only = false;  // check: the reader alone
    bool explain = false;  // run: the report's test examples carry their shares (interp/predict/explain.h)
    // predict: DATA's first line is a header (true) or a row (false); unset:
    // the line tells.
    std::optional<bool> data_header;
};

struct qz_parse_result {
    std::optional<qz_args> args;  // set when the command line is valid
    std::string error;            // the usage error otherwise
};

// Options of `run` may come anywhere after the command word; "--" ends the
// options. --help and --version alone need no command.
qz_parse_result parse_qz_args(const std::vector<std::string>& words);

// The usage text, ending in a line feed.
const char* qz_usage();

// Whether the two paths name one file (same_file of interp/outputs/file_collisions.h).
bool qz_same_file(const std::string& a, const std::string& b);
