/*
 * Turns the words after the program's name into a filled-in set of arguments or one usage error,
 * and holds the usage text. Parsing dispatches on the first word: predict and explain go to a
 * parser of their own, while run and check share the loop in the main one. Both loops walk the
 * words once from left to right, keep operands aside and count them only after the last word. An
 * option's value may be the following word, so the helper that reads it moves the loop's index.
 * Number readers return an empty optional for text they refuse, which the loops turn into the
 * error message. The first error found ends the parse.
 */
#include "cli/qz_args.h"

#include <climits>
#include <cstdint>

#include "interp/outputs/file_collisions.h"

namespace {

// The length test comes first so that the sum cannot overflow: ten digits give at most 9999999999,
// which fits 64 bits easily, and the range test after the loop then decides. "4294967295" is
// accepted and "4294967296" is refused. Signs and spaces are refused as non-digits.
std::optional<uint32_t> parse_seed(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A whole number from 1 up; a value past what an int holds counts as the
// largest one.
std::optional<int> parse_jobs(const std::string& text) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + (ch - '0');
        // Clamping at each digit, not after the loop, keeps the next step in range: INT_MAX * 10 +
        // 9 still fits a long long, however many digits follow. The loop goes on after clamping so
        // that a later non-digit is still refused, as in "99999999999x".
        if (value > INT_MAX) value = INT_MAX;
    }
    // Catches "0" and "000"; a minus sign was already refused as a non-digit.
    if (value < 1) return std::nullopt;
    return static_cast<int>(value);
}

// A size in bytes from 1 up: digits, then K, M, G or T (any case) for that
// many times 1024, 1024^2 .. ; a size past what the machine can address is
// refused.
std::optional<size_t> parse_memory(const std::string& text) {
    size_t digits = 0;
    unsigned long long value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Tested before the multiplication, because an unsigned overflow would wrap silently to a
        // small size. At or below this bound, value * 10 + 9 still fits.
        if (value > (ULLONG_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(text[digits++] - '0');
    }
    // At most one character may follow the digits, so "4GB" is refused here, as are "G" (no
    // digits) and "0K".
    if (digits == 0 || value == 0 || text.size() > digits + 1) return std::nullopt;
    int shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        default: return std::nullopt;
        }
    }
    // Shifting the limit down instead of the value up makes the test before any bit can be lost.
    // With a 64-bit size_t, SIZE_MAX >> 40 is 16777215, so "16777215T" passes and "16777216T" is
    // refused. "512M" passes and gives 512 << 20 = 536870912.
    if (value > (static_cast<unsigned long long>(SIZE_MAX) >> shift)) return std::nullopt;
    return static_cast<size_t>(value << shift);
}

// An option that takes a value, as word i: "NAME VALUE" (the value is the
// next word, and i moves on to it) or "NAME=VALUE".
struct option_value {
    bool matched = false;  // word i is the option
    bool missing = false;  // "NAME" was the last word
    std::string text;
};

// When the word is not this option, i stays where it is, so a caller may try one name after
// another on the same word. The next word is taken as the value whatever it looks like. "NAME="
// counts as matched with an empty text and is not missing; the caller must refuse the empty text
// itself.
option_value take_option(const std::vector<std::string>& words, size_t& i, const std::string& name) {
    const std::string& w = words[i];
    option_value v;
    if (w == name) {
        v.matched = true;
        // At the last word i does not move, so the read below never goes past the end.
        if (i + 1 >= words.size())
            v.missing = true;
        else
            v.text = words[++i];
    } else if (w.rfind(name + "=", 0) == 0) {
        v.matched = true;
        v.text = w.substr(name.size() + 1);
    }
    return v;
}

// Whether word i is an option that takes a value and its value starts with
// "--" (`value`): "--report --quiet" forgot the report's name, and no value
// of qz's options is meant to look like an option.
bool option_as_value(const std::vector<std::string>& words, size_t i, std::string& value) {
    const std::string& w = words[i];
    const size_t equals = w.find('=');
    // Without an equals sign, find gives npos and substr then returns the whole word, so both
    // spellings yield the bare name.
    const std::string name = w.substr(0, equals);
    if (name != "--seed" && name != "--report" && name != "--jobs" && name != "--export-c" && name != "--predictions")
        return false;
    // The word after is only looked at: i is passed by value, and take_option does the actual
    // moving. An option that is the last word returns false here, which leaves the "needs a
    // number" or "needs a file name" message to the caller.
    if (equals != std::string::npos)
        value = w.substr(equals + 1);
    else if (i + 1 < words.size())
        value = words[i + 1];
    else
        return false;
    return value.rfind("--", 0) == 0;
}

// A result without arguments is what marks failure, so the error text is set on this path alone.
qz_parse_result fail(std::string error) { return {std::nullopt, std::move(error)}; }

// For help and version: the other fields keep their defaults, and anything gathered from earlier
// words is dropped.
qz_parse_result only(qz_command command) {
    qz_args args;
    args.command = command;
    return {args, {}};
}

// predict SCRIPT DATA OUTPUT [--with-header | --without-header] [--jobs N] (and
// explain, which takes what predict takes but --jobs); "--" lets an operand
// start with "-".
qz_parse_result parse_predict(const std::vector<std::string>& words) {
    qz_args args;
    // The caller passes only words whose first is "predict" or "explain", so whatever is not
    // explain is predict.
    args.command = words[0] == "explain" ? qz_command::explain : qz_command::predict;
    std::vector<std::string> operands;
    bool options_done = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An empty word and a lone "-" are shorter than two characters and count as operands.
        // After "--" every word does, even another "--".
        if (options_done || w.size() < 2 || w[0] != '-') {
            operands.push_back(w);
        } else if (w == "--") {
            options_done = true;
        } else if (w == "--help" || w == "-h") {
            // Returns at once, so words after it are not looked at; an error in an earlier word
            // has already been reported instead.
            return only(qz_command::help);
        } else if (w == "--with-header" || w == "--without-header") {
            const bool with = w == "--with-header";
            // Repeating the same flag is harmless; only the opposite one is an error. The optional
            // tells "not given yet" from "given as false".
            if (args.data_header && *args.data_header != with)
                return fail(words[0] + " takes --with-header or --without-header, not both");
            args.data_header = with;
        } else if (option_value jobs = take_option(words, i, "--jobs");
                   jobs.matched && args.command == qz_command::predict) {
            // For explain, take_option may already have moved i, but the condition then fails and
            // the last branch reports w, which still refers to the option's own word.
            if (jobs.missing) return fail("--jobs needs a number");
            args.jobs = parse_jobs(jobs.text);
            if (!args.jobs) return fail("--jobs needs a whole number from 1 up, not '" + jobs.text + "'");
        } else {
            return fail(words[0] + " takes no option '" + w + "'");
        }
    }
    if (operands.size() < 3) return fail(words[0] + " needs SCRIPT, DATA and OUTPUT");
    // The message names the first operand too many, the fourth word that is not an option.
    if (operands.size() > 3) return fail("too many arguments: '" + operands[3] + "'");
    args.script = operands[0];
    args.data = operands[1];
    args.output = operands[2];
    return {args, {}};
}

}  // namespace

const char* qz_usage() {
    // Adjacent literals join into one string that lives as long as the program, so the caller
    // never frees the pointer.
    return "usage: qz run SCRIPT OUTPUT [--seed N] [--quiet] [--progress] [--jobs N] [--report FILE.json]\n"
           "                 [--export-c FILE.c] [--memory SIZE] [--predictions FILE.csv]\n"
           "       qz check [--syntax-only] SCRIPT\n"
           "       qz predict SCRIPT DATA OUTPUT [--with-header | --without-header] [--jobs N]\n"
           "       qz explain SCRIPT DATA OUTPUT [--with-header | --without-header]\n"
           "       qz --help | --version\n"
           "\n"
           "  run        read SCRIPT, train its trees and write the result file OUTPUT\n"
           "  check      report what is wrong with SCRIPT: the reader, then every check of\n"
           "             the run up to training (codes, trees, files, sets); writes nothing\n"
           "  --syntax-only\n"
           "             with check: run the reader alone, as a syntax check\n"
           "  predict    apply the codes and trees SCRIPT loads to the rows of DATA (CSV)\n"
           "             and write the computed values to OUTPUT (CSV)\n"
           "  explain    as predict, and after each row's values every input column's\n"
           "             share of what decided each output column\n"
           "  --with-header, --without-header\n"
           "             with predict and explain: DATA's first line is a header, or a\n"
           "             row (default: a header when it holds a name or the model's\n"
           "             own column names)\n"
           "  --seed N   seed the random generator with N (0 .. 4294967295)\n"
           "  --quiet    leave out the progress messages of the run\n"
           "  --progress show which tree trains, its epoch and its counts\n"
           "  --jobs N   train up to N trees at once; with predict: compute on up to N\n"
           "             threads (default: the cores available)\n"
           "  --memory SIZE\n"
           "             memory the run may plan for, such as 512M or 4G (default: a\n"
           "             quarter of the memory available)\n"
           "  --report FILE.json\n"
           "             also write a JSON report of the run's figures\n"
           "  --explain  with --report: each test example also gives every input\n"
           "             column's share of what decided each output column\n"
           "  --export-c FILE.c\n"
           "             write the trained model as a C99 source file\n"
           "  --predictions FILE.csv\n"
           "             also write the test examples with the computed values as CSV\n";
}

qz_parse_result parse_qz_args(const std::vector<std::string>& words) {
    // Must come first, since words[0] is read right after.
    if (words.empty()) return fail("no command given");
    const std::string& first = words[0];
    if (first == "--help" || first == "-h") {
        if (words.size() > 1) return fail("--help takes no arguments");
        return only(qz_command::help);
    }
    if (first == "--version") {
        if (words.size() > 1) return fail("--version takes no arguments");
        return only(qz_command::version);
    }
    if (first == "predict" || first == "explain") return parse_predict(words);
    if (first != "run" && first != "check") return fail("unknown command '" + first + "'");

    qz_args args;
    args.command = first == "run" ? qz_command::run : qz_command::check;
    std::vector<std::string> operands;
    bool options_done = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options_done || w.size() < 2 || w[0] != '-') {
            operands.push_back(w);
            continue;
        }
        if (w == "--") {
            options_done = true;
            continue;
        }
        if (w == "--help" || w == "-h") return only(qz_command::help);
        // The check command is settled entirely here; the option branches below are reached for
        // run alone.
        if (args.command != qz_command::run) {
            if (w != "--syntax-only") return fail("check takes no option '" + w + "'");
            args.syntax_only = true;
            continue;
        }
        if (w == "--quiet") {
            args.quiet = true;
        } else if (w == "--progress") {
            args.progress = true;
        } else if (w == "--explain") {
            args.explain = true;
        } else if (std::string value; option_as_value(words, i, value)) {
            return fail(w.substr(0, w.find('=')) + " needs a value, not the option '" + value + "'");
        } else if (option_value seed = take_option(words, i, "--seed"); seed.matched) {
            if (seed.missing) return fail("--seed needs a number");
            // A repeated option overwrites the earlier value, so the last one wins.
            args.seed = parse_seed(seed.text);
            // Tests whether the optional is set, not the number in it, so a seed of 0 is accepted.
            if (!args.seed) return fail("--seed needs a number from 0 to 4294967295, not '" + seed.text + "'");
        } else if (option_value report = take_option(words, i, "--report"); report.matched) {
            // One test covers both "--report" as the last word and "--report=", since the text is
            // empty in either case.
            if (report.text.empty()) return fail("--report needs a file name");
            args.report = report.text;
        } else if (option_value jobs = take_option(words, i, "--jobs"); jobs.matched) {
            if (jobs.missing) return fail("--jobs needs a number");
            args.jobs = parse_jobs(jobs.text);
            if (!args.jobs) return fail("--jobs needs a whole number from 1 up, not '" + jobs.text + "'");
        } else if (option_value memory = take_option(words, i, "--memory"); memory.matched) {
            if (memory.missing) return fail("--memory needs a size");
            args.memory = parse_memory(memory.text);
            if (!args.memory)
                return fail("--memory needs a size from 1 up, such as 512M or 4G, not '" + memory.text + "'");
        } else if (option_value c_file = take_option(words, i, "--export-c"); c_file.matched) {
            if (c_file.text.empty()) return fail("--export-c needs a file name");
            args.export_c = c_file.text;
        } else if (option_value csv = take_option(words, i, "--predictions"); csv.matched) {
            if (csv.text.empty()) return fail("--predictions needs a file name");
            args.predictions = csv.text;
        } else {
            return fail("unknown option '" + w + "'");
        }
    }

    // The count needed is also the index of the first operand too many, which the error below
    // prints.
    size_t wanted = args.command == qz_command::run ? 2 : 1;
    if (operands.size() < wanted)
        return fail(args.command == qz_command::run ? "run needs SCRIPT and OUTPUT" : "check needs SCRIPT");
    if (operands.size() > wanted) return fail("too many arguments: '" + operands[wanted] + "'");
    // Checked after the loop so that --explain may stand before or after --report.
    if (args.explain && args.report.empty()) return fail("--explain needs --report FILE.json");
    args.script = operands[0];
    // For check the output path stays empty, as there is no second operand to read.
    if (args.command == qz_command::run) args.output = operands[1];
    return {args, {}};
}

bool qz_same_file(const std::string& a, const std::string& b) { return same_file(a, b); }
