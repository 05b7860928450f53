// The JSON report of a run.
#include "interp/outputs/report.h"

#include <nlohmann/json.hpp>

#include "interp/outputs/exact_numbers.h"
#include "interp/test/fit_check.h"
#include "interp/test/summary.h"

namespace {

using json = nlohmann::ordered_json;

// The length of the valid UTF-8 sequence at the start of `s`, 0 when its
// first byte starts none.
size_t utf8_length(std::string_view s) {
    // Bytes are compared as unsigned, because where char is signed 0xE9 would be negative and pass
    // for ASCII below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(0);
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (b < 0x80) return 1;
    // The lead byte fixes the length: 0xC3 starts two bytes. 0x80 to 0xBF only continue a
    // sequence, 0xC0 and 0xC1 could only start overlong forms, and from 0xF5 on the code point
    // would pass U+10FFFF, so these give 0.
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3;
    else if (b >= 0xF0 && b <= 0xF4) n = 4;
    else return 0;
    // Four lead bytes narrow the range of the second byte: 0xE0 and 0xF0 to shut out overlong
    // forms, 0xED to shut out surrogates, 0xF4 to stay within U+10FFFF.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
    // The size is tested first, so that a sequence cut off at the end of the text gives 0 and no
    // byte past it is read.
    if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return n;
}

// `text` as JSON can hold it: each byte that is no part of valid UTF-8 (a
// name in another encoding) becomes the four characters \xNN.
std::string as_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each turn removes at least one byte, so the loop ends. utf8_length needs a byte to look at,
    // which the loop condition ensures.
    while (!text.empty()) {
        const size_t n = utf8_length(text);
        if (n > 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        // Just one byte is escaped before looking again, so valid text right after a bad byte is
        // kept: 0xE9 followed by "a" becomes \xe9a. The high half comes first, here 14 for "e",
        // then 9.
        const auto b = static_cast<unsigned char>(text[0]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xf];
        text.remove_prefix(1);
    }
    return out;
}

// Every string of the report (file names, column names from a file's
// header) made text as above, so that the report is always valid JSON.
void names_as_text(json& j) {
    // Walks the tree recursively and changes strings in place. Iterating an object visits its
    // values and not its keys, which is enough here because the keys are literals in this file.
    // Numbers, booleans and nulls fall through.
    if (j.is_string()) {
        j = as_text(j.get_ref<const std::string&>());
    } else if (j.is_structured()) {
        for (json& item : j) names_as_text(item);
    }
}

// An absent value becomes null instead of dropping the key, so readers find the same keys in each
// record.
json optional_number(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// A test or training value: the float's shortest decimal.
json value_number(double v) { return float_number(static_cast<float>(v)); }

// With test_values the numbers go through value_number, so a double holding 0.1f is listed as 0.1;
// without it they keep their full double precision.
json values_of(const std::vector<double>& values, bool test_values) {
    json list = json::array();
    for (double v : values) list.push_back(test_values ? value_number(v) : json(v));
    return list;
}

// "confusion" and "per_level" are left out when their vectors are empty, while an undefined r2,
// precision, recall or f1 stays as a null.
json figures_object(const column_figures& f) {
    json figures = {{"count", f.count}, {"exact", f.exact}, {"mean_level_error", f.mean_level_error},
                    {"rmse", f.rmse},   {"mae", f.mae},     {"r2", optional_number(f.r2)}};
    if (!f.confusion.empty()) figures["confusion"] = f.confusion;
    if (!f.per_level.empty()) {
        json levels = json::array();
        for (const level_figures& l : f.per_level)
            levels.push_back({{"level", l.level},
                              {"value", l.value},
                              {"support", l.support},
                              {"predicted", l.predicted},
                              {"precision", optional_number(l.precision)},
                              {"recall", optional_number(l.recall)},
                              {"f1", optional_number(l.f1)}});
        figures["per_level"] = std::move(levels);
    }
    return figures;
}

// Test and training figures are paired by index, so both figures_of calls must give the same
// columns in the same order.
json column_objects(const run_results& r) {
    const std::vector<column_figures> test = figures_of(r, r.examples, value_basis::exact);
    const std::vector<column_figures> training = figures_of(r, r.training_examples, value_basis::exact);
    json columns = json::array();
    for (size_t i = 0; i < test.size(); ++i) {
        const column_figures& f = test[i];
        // f.column counts from 1 and r.columns from 0. The checks against r.columns.size() below
        // leave out the name and keep "levels_values" empty for a column that has no entry there.
        const size_t c = static_cast<size_t>(f.column - 1);
        json column = {{"column", f.column}, {"levels", f.levels}};
        if (c < r.columns.size()) column["name"] = r.columns[c].name;
        // Merges the figures into the column's own object, after the keys already set, instead of
        // nesting them.
        column.update(figures_object(f));
        json values = json::array();
        // Level l stands for low + step * l, worked out in double: low 0, step 0.5 and three
        // levels give 0, 0.5 and 1.
        if (c < r.columns.size())
            for (int l = 0; l < f.levels; ++l)
                values.push_back(static_cast<double>(r.columns[c].low) + static_cast<double>(r.columns[c].step) * l);
        column["levels_values"] = std::move(values);
        column["training_set"] = figures_object(training[i]);
        // Only where the trees learned nothing, so that other reports keep their bytes.
        for (const fit_warning& w : r.fit_warnings)
            if (w.column == f.column)
                column["fit_warning"] = {{"no_better", w.no_better},
                                         {"level", w.level},
                                         {"exact", w.exact},
                                         {"count", w.count},
                                         {"constant_bit", w.constant_bit >= 0 ? json(w.constant_bit) : json(nullptr)},
                                         {"constant_value", w.constant_value},
                                         {"text", fit_warning_text(w)}};
        columns.push_back(std::move(column));
    }
    return columns;
}

// Where an end of a column's range came from.
std::string range_origin(const run_results& r, bool given) {
    // The order of the tests is the precedence: a loaded code file wins even when the script also
    // gave the range end.
    if (r.settings.code_load_file) return "code file";
    if (given) return "script";
    return r.ranges_from_training ? "training set" : "training and test set";
}

json settings_object(const run_results& r) {
    const run_settings& s = r.settings;
    json columns = json::array();
    for (size_t c = 0; c < r.columns.size(); ++c) {
        const tested_column& code = r.columns[c];
        // The first domain_count columns are the domain, the rest the codomain; the number written
        // for a column counts from 1. A distance of 0 or less is written as null.
        const bool domain = static_cast<int>(c) < r.domain_count;
        columns.push_back({{"column", c + 1},
                           {"name", code.name},
                           {"kind", domain ? "domain" : "codomain"},
                           {"levels", code.levels},
                           {"width", code.width},
                           {"distance", code.distance > 0 ? json(code.distance) : json(nullptr)},
                           {"smallest", value_number(code.low)},
                           {"largest", value_number(code.high)},
                           {"smallest_from", range_origin(r, s.smallest_given)},
                           {"largest_from", range_origin(r, s.largest_given)}});
    }
    return {{"domain_count", r.domain_count},
            {"codomain_count", r.column_count - r.domain_count},
            {"training_size", s.training_size},
            {"test_size", s.test_size},
            {"tree_size", s.tree_size},
            {"max_epochs", s.max_epochs},
            {"min_correct", s.min_correct},
            {"min_correct_given", s.min_correct_given},
            {"vote", r.vote_count},
            {"ranges_from", r.ranges_from_training ? "training set" : "training and test set"},
            {"load_coding_from", optional_text(s.code_load_file)},
            {"save_coding_to", optional_text(s.code_save_file)},
            {"load_tree_from", optional_text(s.tree_load_file)},
            {"save_tree_to", optional_text(s.tree_save_file)},
            {"save_folded", s.save_folded},
            {"columns", std::move(columns)}};
}

json files_array(const report_header& header, const run_results& r) {
    const run_settings& s = r.settings;
    json files = json::array();
    // Rows start as null. The two sets fill them in through files.back(), which must therefore
    // directly follow the add of that set.
    auto add = [&files](const char* role, const std::optional<std::string>& path) {
        files.push_back({{"role", role}, {"path", optional_text(path)}, {"rows", nullptr}});
    };
    add("script", header.script);
    add("training set", s.training_file);
    files.back()["rows"] = s.training_size;
    add("test set", s.test_file);
    files.back()["rows"] = s.test_size;
    // Optional files get an entry only when they are set, whereas a set without a file of its own
    // keeps its entry with a null path.
    if (s.code_load_file) add("code load file", s.code_load_file);
    if (s.tree_load_file) add("tree load file", s.tree_load_file);
    add("result file", header.output);
    if (s.code_save_file) add("code save file", s.code_save_file);
    if (s.tree_save_file) add("tree save file", s.tree_save_file);
    if (header.predictions) add("predictions file", header.predictions);
    return files;
}

json training_objects(const run_results& r) {
    json training = json::array();
    for (const trained_tree& t : r.training) {
        json tree = {{"output_bit", t.output_bit}, {"vote", t.vote}, {"epochs", t.epochs}, {"estimated", t.estimated}};
        // "actual" is null for a tree that has no such value.
        tree["actual"] = t.actual ? json(*t.actual) : json(nullptr);
        training.push_back(std::move(tree));
    }
    return training;
}

json example_objects(const run_results& r) {
    json examples = json::array();
    for (size_t row = 0; row < r.examples.size(); ++row) {
        const tested_example& ex = r.examples[row];
        // Rows count from 0, unlike the column numbers. Test values are shortened as floats,
        // computed values are not.
        examples.push_back({{"row", row},
                            {"values", values_of(ex.values, true)},
                            {"levels", ex.levels},
                            {"computed", values_of(ex.computed, false)},
                            {"computed_levels", ex.computed_levels},
                            {"votes", ex.votes}});
    }
    return examples;
}

}  // namespace

std::string report_json(const report_header& header, const run_results& r) {
    // The object type keeps insertion order, so the order of these assignments is the order of the
    // keys in the file.
    json report = {{"version", header.version}, {"seed", header.seed}, {"script", header.script},
                   {"output", header.output}};
    if (header.jobs) report["jobs"] = *header.jobs;
    report["training_seconds"] = r.training_seconds;
    report["testing_seconds"] = r.testing_seconds;
    report["settings"] = settings_object(r);
    report["files"] = files_array(header, r);
    report["columns"] = column_objects(r);
    report["training"] = training_objects(r);
    report["examples"] = example_objects(r);
    // Shares are matched to examples by row and need "examples" to be in place already. The double
    // bound means surplus shares are ignored and examples beyond the shares have no "shares" key.
    for (size_t row = 0; row < header.example_shares.size() && row < r.examples.size(); ++row)
        report["examples"][row]["shares"] = header.example_shares[row];
    // Must come after the last string is added and before dump, which by default throws on a
    // string that is not valid UTF-8.
    names_as_text(report);
    // Indents by two spaces. JSON has no nan or infinity, so the library writes such numbers as
    // null.
    return report.dump(2) + "\n";
}
