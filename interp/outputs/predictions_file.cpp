// The predictions file of a run.
#include "interp/outputs/predictions_file.h"

#include "interp/outputs/csv_text.h"
#include "interp/outputs/exact_numbers.h"

std::string predictions_csv(const run_results& r) {
    std::string text;
    for (size_t c = 0; c < r.columns.size(); ++c) text += (c > 0 ? "," : "") + csv_field(r.columns[c].name);
    // Codomain columns start at index domain_count: two domain columns and one codomain column
    // give "x1,x2,y1,y1_computed,y1_level". The suffix joins the name before csv_field, so that
    // any quotes enclose the whole field.
    for (size_t h = static_cast<size_t>(r.domain_count); h < r.columns.size(); ++h)
        text += "," + csv_field(r.columns[h].name + "_computed") + "," + csv_field(r.columns[h].name + "_level");
    text += "\n";
    for (const tested_example& ex : r.examples) {
        std::string line;
        for (size_t c = 0; c < ex.values.size(); ++c)
            line += (c > 0 ? "," : "") + float_text(static_cast<float>(ex.values[c]));
        // computed and computed_levels run in parallel, indexed by codomain column from 0.
        for (size_t k = 0; k < ex.computed.size(); ++k)
            line += "," + double_text(ex.computed[k]) + "," + std::to_string(ex.computed_levels[k]);
        text += line + "\n";
    }
    return text;
}

run_output predictions_output(const std::string& path) {
    // The lambda reads the global results when it is called, not when this output is set up.
    run_output output = run_output_of_text({"the predictions file", path}, [] { return predictions_csv(results); });
    output.tried_before_run = true;
    return output;
}
