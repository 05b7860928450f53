// Notes on the columns of a script whose codes are made.
#include "interp/test/column_notes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "interp/outputs/exact_numbers.h"
#include "interp/prog_record.h"
#include "interp/test/voting.h"
#include "platform/platform.h"

namespace {

// Fewer levels than this leave a regression's predictions visibly coarse.
constexpr int coarse_levels = 32;

// The floats from `low` to `high` (low <= high, both finite), both counted.
double floats_between(float low, float high) {
    // Ordered as integers: a float's bits, negative ones mirrored below zero.
    const auto ordered = [](float x) {
        int32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        return bits < 0 ? -static_cast<double>(bits & 0x7fffffff) : static_cast<double>(bits);
    };
    return ordered(high) - ordered(low) + 1;
}

std::vector<float> sorted_training_values(int16_t c) {
    const prog_record& p = prog;
    std::vector<float> values(p.training_values[c], p.training_values[c] + p.training_size);
    std::sort(values.begin(), values.end());
    return values;
}

// A value as the notes write it: the digits that read back the same float.
std::string shown(float v) { return float_text(v); }

bool training_set_read() {
    const prog_record& p = prog;
    if (p.training_size < 1 || !p.training_values || !p.codes) return false;
    for (int16_t c = 0; c < p.column_count; ++c)
        if (!p.training_values[c]) return false;
    return true;
}

// The note of column c when one level holds 99% or more of its training values.
std::string collapsed_note(int16_t c) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[c];
    const float* values = p.training_values[c];
    if (code.vector_count < 2) return {};
    const auto [smallest, largest] = std::minmax_element(values, values + p.training_size);
    if (!(*smallest < *largest)) return {};
    std::vector<int32_t> counts(static_cast<size_t>(code.vector_count), 0);
    for (int32_t r = 0; r < p.training_size; ++r) {
        ++counts[static_cast<size_t>(quiet_level(values[r], code))];
    }
    const auto most = std::max_element(counts.begin(), counts.end());
    // 99% or more, counted in whole rows.
    if (static_cast<int64_t>(*most) * 100 < static_cast<int64_t>(p.training_size) * 99) return {};
    return format_text("%s: %d of %d training values (%.4g%%) fall into level %d of %d; they run from %s to %s, "
                       "so a few outlying values may stretch the range: clip them, or give smallest and largest",
                       column_label(c).c_str(), *most, p.training_size, 100.0 * *most / p.training_size,
                       static_cast<int>(most - counts.begin()), code.vector_count, shown(*smallest).c_str(),
                       shown(*largest).c_str());
}

// The note of column c when 32-bit floats leave its values few distinct ones.
std::string coarse_floats_note(int16_t c) {
    const prog_record& p = prog;
    const std::vector<float> values = sorted_training_values(c);
    const float smallest = values.front(), largest = values.back();
    if (!std::isfinite(smallest) || !std::isfinite(largest)) return {};
    std::vector<float> unique_values = values;
    const double count = static_cast<double>(std::unique(unique_values.begin(), unique_values.end()) - unique_values.begin());
    // One value is a constant column, which has notes of its own.
    if (count < 2 || count * 2 >= p.training_size) return {};
    // Values from a continuous source fill a small share of the floats of
    // their range; these fill half of them or more.
    const double available = floats_between(smallest, largest);
    if (count * 2 < available) return {};
    const float step = std::nextafter(largest, INFINITY) - largest;
    return format_text("%s: its %d training values take only %.0f distinct values: between %s and %s a 32-bit float "
                       "has a step of %s, too coarse for their digits; subtract an offset or scale the column in the "
                       "data file",
                       column_label(c).c_str(), p.training_size, count, shown(smallest).c_str(),
                       shown(largest).c_str(), shown(step).c_str());
}

}  // namespace

bool column_holds_classes(const kelva_code& code, const float* values, int32_t rows) {
    if (code.step != 1.0f || std::floor(code.low) != code.low || !values) return false;
    for (int32_t r = 0; r < rows; ++r)
        if (std::floor(values[r]) != values[r]) return false;
    return true;
}

std::string column_label(int16_t column) {
    const prog_record& p = prog;
    std::string label = format_text("column %d", column + 1);
    if (static_cast<size_t>(column) < p.column_names.size() && !p.column_names[column].empty())
        label += " (" + p.column_names[column] + ")";
    return label;
}

std::vector<std::string> collapsed_column_notes() {
    std::vector<std::string> notes;
    if (!training_set_read()) return notes;
    for (int16_t c = 0; c < prog.domain_count; ++c)
        if (std::string note = collapsed_note(c); !note.empty()) notes.push_back(std::move(note));
    return notes;
}

std::vector<std::string> check_column_notes() {
    const prog_record& p = prog;
    std::vector<std::string> notes;
    if (!training_set_read()) return notes;
    for (int16_t c = 0; c < p.column_count; ++c)
        if (std::string note = coarse_floats_note(c); !note.empty()) notes.push_back(std::move(note));
    std::vector<std::string> collapsed = collapsed_column_notes();
    notes.insert(notes.end(), collapsed.begin(), collapsed.end());
    for (int16_t c = p.domain_count; c < p.column_count; ++c) {
        const kelva_code& code = p.codes[c];
        if (code.vector_count >= coarse_levels || column_holds_classes(code, p.training_values[c], p.training_size))
            continue;
        // A target of one value in every training row has a note of its own;
        // the number of its levels is not what limits its predictions.
        const float* values = p.training_values[c];
        if (std::all_of(values, values + p.training_size, [&](float v) { return v == values[0]; })) continue;
        notes.push_back(format_text("%s: its %d levels let the predictions take only %d values; give it more levels "
                                    "(quantization) for finer ones",
                                    column_label(c).c_str(), code.vector_count, code.vector_count));
    }
    return notes;
}
