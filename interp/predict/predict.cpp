// Predictions: the trees a script loads, applied to the rows of a data file.
#include "interp/predict/predict.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interp/outputs/csv_text.h"
#include "interp/read/data_file.h"
#include "interp/outputs/exact_numbers.h"
#include "interp/outputs/file_error.h"
#include "interp/predict/model_columns.h"
#include "interp/predict/predicted_levels.h"
#include "interp/read/reader_message.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/run.h"
#include "interp/read/shown_bytes.h"
#include "interp/train/training.h"
#include "interp/test/voting.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/whole_file.h"

namespace {

void show(platform_window owner, const std::string& text, const char* caption, mb_icon icon) {
    platform_message_box(owner, text.c_str(), caption, icon, mb_buttons::ok);
}

// Puts `text` in the place of the output file as a run puts its files:
// staged whole beside it, then committed with the stop signals held. False
// after a stop (nothing reported) or a failure (reported with the file's
// name and the system's reason); the old file then stays.
bool write_output(const char* path, const std::string& text) {
    whole_file_staged staged;
    whole_file_result made = whole_file_stage(path, text, staged, stop_requested);
    if (made.error == 0) {
        whole_file_sequence_result put = whole_file_commit_all({&staged}, run_stopped_at_last_check);
        if (!run_committed) return false;  // stopped at the last check
        made = put.result;
    }
    if (made.error == 0) return true;
    if (prog_stop_requested && !run_committed) return false;
    report_file_error(path, made.error);
    return false;
}

// The files of a prediction, read and written, in the order their
// collisions are looked for.
std::vector<run_file> files_of_prediction(const char* script_path, const char* data_path, const char* output_path) {
    std::vector<run_file> files = files_of_run(script_path, nullptr);
    files.push_back({"the data file", data_path, false});
    files.push_back({"the output file", output_path});
    return files;
}

// Reads the script into the record; false after the reader's messages.
bool read_script(const char* path) { return read_script_file(path) == 0 && prog.script_error == 0; }

// The output's column names: the domain columns' (the model's, else DATA's,
// else x1 ..), then the codomain columns' (the model's, else y1 ..).
struct output_names {
    std::vector<std::string> domain, codomain;
};

output_names names_of_output(const model_columns& model, const std::vector<std::string>& data_names) {
    const prog_record& p = prog;
    output_names names;
    for (int16_t c = 0; c < p.domain_count; ++c) {
        if (std::optional<std::string> name = model.name(c))
            names.domain.push_back(*name);
        else
            names.domain.push_back(static_cast<size_t>(c) < data_names.size() ? data_names[c]
                                                                              : "x" + std::to_string(c + 1));
    }
    for (int16_t h = 1; h <= p.codomain_count; ++h) {
        const std::optional<std::string> name = model.name(p.domain_count + h - 1);
        names.codomain.push_back(name ? *name : "y" + std::to_string(h));
    }
    return names;
}

// The output's header: the domain columns' names, then NAME,NAME_level for
// each codomain column.
std::string header_line(const output_names& names) {
    std::string line;
    for (size_t c = 0; c < names.domain.size(); ++c) line += (c > 0 ? "," : "") + csv_field(names.domain[c]);
    for (const std::string& name : names.codomain) line += "," + csv_field(name) + "," + csv_field(name + "_level");
    return line + "\n";
}

// The level of `x` in `code` as the encoder gives it, but without its
// warning: a value outside the code's range is counted in `outside` and
// takes the nearest end level.
int16_t counted_level(double x, const kelva_code& code, size_t& outside) {
    if (code.width > 1 && (x < code.low || x > code.high)) ++outside;
    return quiet_level(x, code);
}

// The output line of a row: the domain values in the model's order, then
// each codomain column's value and level (`levels`, one per column).
void append_line(std::string& text, const float* row, const std::vector<int>& order, const int16_t* levels,
                 const model_columns& model) {
    const prog_record& p = prog;
    for (int16_t c = 0; c < p.domain_count; ++c) {
        if (c > 0) text += ',';
        text += float_text(row[order[c]]);
    }
    for (int16_t i = 0; i < p.codomain_count; ++i) {
        const double value = level_value(p.codes[p.domain_count + i], levels[i]);
        const std::optional<std::string> label = model.label(i, levels[i]);
        text += ',';
        text += double_text(value);
        text += ',';
        text += label ? csv_field(*label) : std::to_string(levels[i]);
    }
    text += '\n';
}

// One output line: the domain values, then each codomain column's value and
// level, voted and decoded as testing does. Values outside a domain
// column's code are counted in outside[column].
std::string predicted_line(const float* row, const model_columns& model, const std::vector<int>& order,
                           codomain_outputs& outputs, std::vector<size_t>& outside) {
    const prog_record& p = prog;
    std::vector<int16_t> domain_levels(static_cast<size_t>(p.domain_count));
    for (int16_t c = 0; c < p.domain_count; ++c) domain_levels[c] = counted_level(row[order[c]], p.codes[c], outside[c]);
    const std::vector<int16_t> levels = predict_row(domain_levels.data(), outputs);
    std::string line;
    append_line(line, row, order, levels.data(), model);
    return line;
}

// The rows' lines computed on the jobs (row_predictor), appended to `text`:
// the levels of every row first, in row order on this thread (where the
// encoder may warn), then the trees and the lines by pieces of rows. False
// when a stop was requested.
bool lines_on_jobs(const model_columns& model, const std::vector<int>& order, const data_table& table,
                   std::vector<size_t>& outside, std::string& text) {
    const prog_record& p = prog;
    const auto domain = static_cast<size_t>(p.domain_count);
    const auto codomain = static_cast<size_t>(p.codomain_count);
    std::vector<int16_t> domain_levels(table.rows * domain);
    for (size_t r = 0; r < table.rows; ++r) {
        if (prog_stop_requested) return false;
        const float* row = table.row(r);
        for (size_t c = 0; c < domain; ++c)
            domain_levels[r * domain + c] = counted_level(row[order[c]], p.codes[c], outside[c]);
    }
    const row_predictor predictor;
    std::mutex lock;
    std::map<size_t, std::string> pieces;  // under lock: each piece's lines by its first row
    for_row_pieces(table.rows, training_jobs(), [&](size_t first, size_t last) {
        if (prog_stop_requested) return;
        std::vector<int16_t> levels((last - first) * codomain);
        predictor.predict(domain_levels.data() + first * domain, 0, last - first, levels.data(), nullptr);
        std::string lines;
        for (size_t r = first; r < last; ++r) append_line(lines, table.row(r), order, levels.data() + (r - first) * codomain, model);
        std::lock_guard<std::mutex> guard(lock);
        pieces[first] = std::move(lines);
    });
    if (prog_stop_requested) return false;
    size_t bytes = text.size();
    for (const auto& [first, lines] : pieces) bytes += lines.size();
    text.reserve(bytes);
    for (auto& [first, lines] : pieces) {
        text += lines;
        std::string().swap(lines);
    }
    return true;
}

// One warning for each domain column that had values outside its code.
void warn_outside(platform_window owner, const std::vector<size_t>& outside, size_t rows) {
    for (size_t c = 0; c < outside.size(); ++c) {
        if (outside[c] == 0) continue;
        const kelva_code& code = prog.codes[c];
        show(owner,
             format_text("warning: column %zu: %zu of %zu values outside the range of its code (%g .. %g), "
                         "taken as the end levels\n",
                         c + 1, outside[c], rows, static_cast<double>(code.low), static_cast<double>(code.high)),
             "qz", mb_icon::warning);
    }
}

// `line` with `fields` put before its line feed.
std::string with_fields(std::string line, const std::string& fields) {
    line.insert(line.size() - 1, fields);
    return line;
}

// Every prediction, or false when a stop was requested.
bool predictions(platform_window owner, const model_columns& model, const std::vector<int>& order,
                 const data_table& table, const prediction_extra& extra, std::string& text) {
    std::vector<size_t> outside;
    bool stopped = false;
    {
        codomain_outputs outputs;
        outside.assign(static_cast<size_t>(prog.domain_count), 0);
        const output_names names = names_of_output(model, table.names);
        text = header_line(names);
        if (extra.header) text = with_fields(text, extra.header(names.domain, names.codomain));
        if (!extra.row && row_predictor::fits()) {
            if (!lines_on_jobs(model, order, table, outside, text)) return false;
            warn_outside(owner, outside, table.rows);
            return true;
        }
        std::vector<float> in_order(static_cast<size_t>(prog.domain_count));
        for (size_t r = 0; r < table.rows; ++r) {
            if (prog_stop_requested) {
                stopped = true;
                break;
            }
            std::string line = predicted_line(table.row(r), model, order, outputs, outside);
            if (extra.row) {
                for (int16_t c = 0; c < prog.domain_count; ++c) in_order[c] = table.row(r)[order[c]];
                line = with_fields(std::move(line), extra.row(in_order.data()));
            }
            text += line;
        }
    }
    if (!stopped) warn_outside(owner, outside, table.rows);
    return !stopped;
}

// The first row of a table of two columns or more as text ("0,1,2") when
// it holds the numbers 0 .. K-1 or 1 .. K, as a header of unnamed columns
// does; "" otherwise.
std::string numbered_first_row(const data_table& table) {
    if (table.rows == 0 || table.columns < 2) return "";
    const float* row = table.row(0);
    for (int base : {0, 1}) {
        std::string text;
        int c = 0;
        for (; c < table.columns && row[c] == static_cast<float>(c + base); ++c)
            text += (c > 0 ? "," : "") + std::to_string(c + base);
        if (c == table.columns) return text;
    }
    return "";
}

void show_predict_error(platform_window owner, const std::string& text) {
    show(owner, text, "qz predict_prog()", mb_icon::exclamation);
}

bool predict(platform_window owner, const char* script_path, const char* data_path, const char* output_path,
             const predict_options& options, const prediction_extra& extra, std::vector<std::string>& notes) {
    if (!read_script(script_path)) return false;
    if (!predict_script_loads_model(owner)) return false;
    // Before anything is read or written: the output is no file that is
    // read, and one that can be written.
    if (!run_files_distinct(owner, files_of_prediction(script_path, data_path, output_path))) return false;
    if (int error = whole_file_check(output_path)) {
        report_file_error(output_path, error);
        return false;
    }
    model_columns model;
    data_table table;
    if (!predict_read_model_and_data(owner, data_path, options, model, table)) return false;
    if (prog_stop_requested) return false;
    bool reordered = false;
    const std::vector<int> order = model_column_order(model, table.names, reordered);
    if (reordered) notes.push_back(predict_order_note(model));
    if (options.header == data_header::guess && table.names.empty()) {
        const std::string numbers = numbered_first_row(table);
        if (!numbers.empty())
            notes.push_back("DATA's first line, " + numbers +
                            ", is taken as a row: the model has no column names (--with-header takes it as a "
                            "header)");
    }
    fold_all_trees();  // as a run tests: folded trees give the same outputs
    std::string text;
    kelva_mem_purpose purpose(format_text("the predictions of %zu rows", static_cast<size_t>(table.rows)));
    if (!predictions(owner, model, order, table, extra, text)) return false;
    return write_output(output_path, text);
}

}  // namespace

bool predict_script_loads_model(platform_window owner) {
    if (prog.code_load_file && prog.tree_load_file) return true;
    show_predict_error(owner,
                       "predictions need a script that loads its codes and its trees "
                       "(\"load coding from\" and \"load tree from\")\n");
    return false;
}

bool predict_read_model_and_data(platform_window owner, const char* data_path, const predict_options& options,
                                 model_columns& model, data_table& table) {
    std::string error;
    if (!model_columns_of_prog(model, error)) {
        show_predict_error(owner, error);
        return false;
    }
    data_read_options reading;
    reading.threads = training_jobs();
    reading.header = options.header;
    reading.header_rule = [&model](const std::vector<std::string>& fields) {
        return model_header_rule(model, fields);
    };
    reading.header_check = [&model](const std::vector<std::string>& fields) {
        return model_header_check(model, fields);
    };
    reading.stop = stop_requested;
    std::string message;
    const data_read_status read = read_data_file(data_path, prog.domain_count, table, message, reading);
    if (read == data_read_status::stopped) return false;
    if (read != data_read_status::ok) {
        show_reader_message(message);  // as the reader shows the errors of set files
        return false;
    }
    if (!process_codes_and_trees(owner)) return false;
    if (!model_labels_fit_codes(model, error)) {
        show_predict_error(owner, error);
        return false;
    }
    return true;
}

std::string predict_order_note(const model_columns& model) {
    std::string names;
    for (int c = 0; c < model.domain_count; ++c) names += (c > 0 ? ", " : "") + shown_bytes(*model.name(c));
    return "DATA's columns are taken by name, in the model's order: " + names;
}

int16_t predict_prog(platform_window owner, const char* script_path, const char* data_path,
                     const char* output_path, const predict_options& options, std::vector<std::string>* notes,
                     const prediction_extra& extra, const run_options& run) {
    begin_run_options(run);
    struct options_end {
        const run_options& run;
        ~options_end() { end_run_options(run); }
    } end{run};
    reset_prog_record();
    run_committed = 0;
    std::vector<std::string> told;
    bool ok = predict(owner, script_path, data_path, output_path, options, extra, told);
    release_prog_record();
    if (notes) *notes = told;
    return ok ? 1 : 0;
}
