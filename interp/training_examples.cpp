// The training set through the trained trees.
#include "interp/training_examples.h"

#include <vector>

#include "interp/prog_record.h"
#include "interp/results.h"
#include "interp/voting.h"
#include "kelva/kelva.h"

namespace {

// value_level without the warning: the encoder warns only of values
// outside a wider code's range, which take the end levels.
int16_t quiet_level(double x, const kelva_code& code) {
    // Values beyond a wide code's range get their end level here and never reach value_level: with
    // a vector_count of 8, a value above `high` gives level 7. Codes of width 1 go to value_level
    // whatever the value.
    if (code.width > 1 && x < code.low) return 0;
    if (code.width > 1 && x > code.high) return static_cast<int16_t>(code.vector_count - 1);
    return value_level(x, code);
}

}  // namespace

void results_add_training_examples() {
    const prog_record& p = prog;
    if (!results.training_examples.empty() || !p.trees || !p.train_inputs || !p.training_values) return;
    // Indexed by column: the domain entries stay null, and each codomain column has one vector,
    // reused for every row and deleted at the end.
    std::vector<bitvec*> outputs(static_cast<size_t>(p.column_count), nullptr);
    for (int16_t h = p.domain_count; h < p.column_count; ++h) outputs[h] = bitvec_new(p.codes[h].width);
    for (int16_t r = 0; r < p.training_size; ++r) {
        tested_example& seen = results.training_examples.emplace_back();
        for (int16_t c = 0; c < p.column_count; ++c) {
            const float value = p.training_values[c][r];
            seen.values.push_back(value);
            seen.levels.push_back(quiet_level(value, p.codes[c]));
        }
        // `k` is the sum of the widths of the codomain columns before this one: widths 3, 2 and 4
        // give 0, 3 and 5. It starts again at 0 for each row.
        int16_t k = 0;
        for (int16_t h = p.domain_count; h < p.column_count; ++h) {
            const kelva_code& code = p.codes[h];
            const int16_t level = voted_level(&p.train_inputs[r], h, k, outputs[h], &seen.votes);
            k = static_cast<int16_t>(k + code.width);
            seen.computed.push_back(level_value(code, level));
            seen.computed_levels.push_back(level);
        }
    }
    for (bitvec* v : outputs)
        if (v) bitvec_delete(v);
}
