// The result file: the test set through the trees, and what they compute written whole.
#include "interp/test/result_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "interp/outputs/file_error.h"
#include "interp/test/parallel_testing.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/read/shown_bytes.h"
#include "interp/train/training.h"
#include "interp/test/voting.h"
#include "kelva/kelva.h"
#include "platform/whole_file.h"

namespace {

// The result file: checked at the start without being created or emptied,
// its text gathered in memory and written whole at the end.
class result_file {
public:
    explicit result_file(const char* path) : path_(path), check_(whole_file_check(path)) {}

    // Whether the file could be written when the test began.
    bool is_open() const { return check_ == 0; }

    void put(const std::string& text) { text_ += text; }

    // Makes the new file ready beside the old one (platform/whole_file.h's
    // staging); a stop keeps the old file.
    whole_file_result stage(whole_file_staged& staged) {
        if (prog_stop_requested) return {ECANCELED, false};
        return whole_file_stage(path_, text_, staged, stop_requested);
    }

private:
    const char* path_;
    int check_;
    std::string text_;
};

void cannot_open(platform_window owner, const char* path) {
    std::string text = format_text("Cannot open %s ", shown_bytes(path).c_str());
    platform_message_box(owner, text.c_str(), "QZ File Error", mb_icon::none, mb_buttons::ok);
}

// Whether the test set can be read for every column.
bool test_set_present() {
    if (prog.test_size <= 0 || !prog.test_values) return false;
    for (int16_t c = 0; c < prog.column_count; ++c)
        if (!prog.test_values[c]) return false;
    return true;
}

// One test row's columns, each value and its level, into `text` and `seen`.
void row_columns(int32_t r, std::string& text, tested_example& seen) {
    prog_record& p = prog;
    for (int16_t c = 0; c < p.column_count; ++c) {
        float value = p.test_values[c][r];
        int16_t level = value_level(value, p.codes[c]);
        text += format_text("%s%f %d", c == 0 ? "" : "\t", static_cast<double>(value), level);
        seen.values.push_back(value);
        seen.levels.push_back(level);
    }
}

void put_computed(std::string& text, tested_example& seen, const kelva_code& code, int16_t level) {
    double value = level_value(code, level);
    text += format_text("\t%f %d", value, level);
    seen.computed.push_back(value);
    seen.computed_levels.push_back(level);
}

// The shortest input a test row can have: the domain codes' shortest
// vectors joined. 0 when a code has no vectors.
int32_t shortest_input() {
    const prog_record& p = prog;
    int32_t length = 0;
    for (int16_t c = 0; c < p.domain_count; ++c) {
        const kelva_code& code = p.codes[c];
        if (code.vector_count < 1 || !code.vectors) return 0;
        int16_t shortest = code.vectors[0].length;
        for (int16_t i = 1; i < code.vector_count; ++i) shortest = std::min(shortest, code.vectors[i].length);
        length += shortest;
    }
    return length;
}

// Whether the votes can be counted on threads with no message anywhere but
// where a sequential test shows it: every tree reads inside every input,
// and every codomain code's vectors are as wide as its output vector (so
// that decoding asserts nothing).
bool votes_fit_threads() {
    const prog_record& p = prog;
    for (int16_t h = p.domain_count; h < p.column_count; ++h) {
        const kelva_code& code = p.codes[h];
        if (code.vector_count < 1 || !code.vectors) return false;
        for (int16_t i = 0; i < code.vector_count; ++i)
            if (code.vectors[i].length != code.width) return false;
    }
    const int32_t length = shortest_input();
    return length > 0 && length <= INT16_MAX && parallel_testing_fits(static_cast<int16_t>(length));
}

// The test with the votes counted on threads: every row's columns (with
// the encoder's warnings in row order) and input first, then the votes of
// all rows at once, then every row's computed columns; the same text,
// records and library memory as row by row.
void test_on_threads(result_file& out, int32_t rows, codomain_outputs& outputs) {
    prog_record& p = prog;
    std::vector<std::string> texts;
    std::vector<uint8_t> inputs;
    size_t input_bytes = 0;
    int32_t read = 0;
    for (; read < rows; ++read) {
        if (prog_stop_requested) return;
        tested_example& seen = results.examples.emplace_back();
        std::string& text = texts.emplace_back();
        row_columns(read, text, seen);
        bitvec* input = joined_input(seen.levels.data());
        const size_t bytes = (static_cast<size_t>(std::max<int16_t>(input->length, 0)) + 7) / 8;
        if (read == 0) {
            input_bytes = bytes;
            inputs.assign(static_cast<size_t>(rows) * input_bytes, 0);
        }
        std::copy_n(input->bits, std::min(bytes, input_bytes), inputs.data() + static_cast<size_t>(read) * input_bytes);
        bitvec_delete(input);
    }
    const std::vector<int16_t> votes = count_votes_on_threads(inputs, input_bytes, rows, training_jobs());
    for (int32_t r = 0; r < rows; ++r) {
        if (prog_stop_requested) return;
        tested_example& seen = results.examples[static_cast<size_t>(r)];
        const int16_t* row_votes = votes.data() + static_cast<size_t>(r) * static_cast<size_t>(p.output_bits);
        int16_t k = 0;
        for (int16_t h = p.domain_count; h < p.column_count; ++h) {
            const kelva_code& code = p.codes[h];
            seen.votes.insert(seen.votes.end(), row_votes + k, row_votes + k + code.width);
            put_computed(texts[static_cast<size_t>(r)], seen, code, level_of_votes(h, row_votes + k, outputs.by_column[h]));
            k = static_cast<int16_t>(k + code.width);
        }
        out.put(texts[static_cast<size_t>(r)] + "\r\n");
    }
}

}  // namespace

bool test_output_writable(platform_window owner, const char* output_path) {
    const char* path = output_path ? output_path : "";
    if (whole_file_check(path) == 0) return true;
    cannot_open(owner, path);
    return false;
}

void test_report_error(platform_window owner, const char* output_path, const whole_file_result& failed) {
    const char* path = output_path ? output_path : "";
    if (prog_stop_requested) {
        // Stopped: the old file stays, and the run says so.
    } else if (!failed.opened) {
        cannot_open(owner, path);
    } else {
        report_file_error(path, failed.error);
    }
}

bool test_prog_staged(platform_window owner, const char* output_path, whole_file_staged& staged) {
    const char* path = output_path ? output_path : "";
    result_file out(path);
    if (!out.is_open()) {
        cannot_open(owner, path);
        return false;
    }
    platform_wait_cursor cursor;
    prog_record& p = prog;

    codomain_outputs outputs;
    out.put(format_text("%d\r\n", p.codomain_count));
    results_begin_testing(p);

    const int32_t rows = test_set_present() ? p.test_size : 0;
    if (training_jobs() > 1 && rows > 1 && votes_fit_threads()) {
        test_on_threads(out, rows, outputs);
    } else {
        for (int32_t r = 0; r < rows; ++r) {
            // A stop throws the result away, so the rest need not be computed.
            if (prog_stop_requested) break;
            tested_example& seen = results.examples.emplace_back();
            std::string text;
            row_columns(r, text, seen);
            const std::vector<int16_t> levels = predict_row(seen.levels.data(), outputs, &seen.votes);
            for (size_t i = 0; i < levels.size(); ++i)
                put_computed(text, seen, p.codes[p.domain_count + static_cast<int16_t>(i)], levels[i]);
            out.put(text + "\r\n");
        }
    }
    results_end_testing();
    whole_file_result made = out.stage(staged);
    cursor.end();
    if (made.error == 0) return true;
    test_report_error(owner, path, made);
    return false;
}

bool test_prog(platform_window owner, const char* output_path) {
    whole_file_staged staged;
    if (!test_prog_staged(owner, output_path, staged)) return false;
    whole_file_result put = whole_file_commit(staged, stop_requested);
    if (put.error == 0) return true;
    test_report_error(owner, output_path, put);
    return false;
}
