// The JSON report of a run.
#include "interp/report.h"

#include <nlohmann/json.hpp>

#include "interp/summary.h"

namespace {

using json = nlohmann::ordered_json;

// Starting from json::array() makes an empty list print as [] where a default json would print
// null.
json shown_values(const std::vector<double>& values) {
    json list = json::array();
    for (double v : values) list.push_back(shown_value(v));
    return list;
}

json column_objects(const run_results& r) {
    json columns = json::array();
    for (const column_figures& f : summarize(r)) {
        json column = {{"column", f.column},        {"levels", f.levels},
                       {"count", f.count},          {"exact", f.exact},
                       {"mean_level_error", f.mean_level_error}, {"rmse", f.rmse}};
        // The key is left out when there is no confusion table, so a consumer must test for its
        // presence.
        if (!f.confusion.empty()) column["confusion"] = f.confusion;
        columns.push_back(std::move(column));
    }
    return columns;
}

json training_objects(const run_results& r) {
    json training = json::array();
    for (const trained_tree& t : r.training) {
        json tree = {{"output_bit", t.output_bit}, {"vote", t.vote}, {"epochs", t.epochs}, {"estimated", t.estimated}};
        // Unlike "confusion", this key is present for each tree, as null when t.actual holds no
        // value. Both arms are wrapped in json because the conditional needs a common type.
        tree["actual"] = t.actual ? json(*t.actual) : json(nullptr);
        training.push_back(std::move(tree));
    }
    return training;
}

json example_objects(const run_results& r) {
    json examples = json::array();
    // Each inner pair starts with a string, so the braces build an object and not an array of
    // arrays. Both value lists go through shown_value, while levels and votes are copied as they
    // are.
    for (const tested_example& ex : r.examples)
        examples.push_back({{"values", shown_values(ex.values)},
                            {"levels", ex.levels},
                            {"computed", shown_values(ex.computed)},
                            {"computed_levels", ex.computed_levels},
                            {"votes", ex.votes}});
    return examples;
}

}  // namespace

std::string report_json(const report_header& header, const run_results& r) {
    // The ordered json type keeps keys in insertion order, so the order of these statements is the
    // order in the text; "jobs", when given, lands right after "output".
    json report = {{"seed", header.seed}, {"script", header.script}, {"output", header.output}};
    if (header.jobs) report["jobs"] = *header.jobs;
    report["training_seconds"] = r.training_seconds;
    report["testing_seconds"] = r.testing_seconds;
    report["columns"] = column_objects(r);
    report["training"] = training_objects(r);
    report["examples"] = example_objects(r);
    return report.dump(2) + "\n";
}
