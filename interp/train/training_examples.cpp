// The training set through the trained trees.
#include "interp/train/training_examples.h"

#include <vector>

#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/test/voting.h"
#include "kelva/kelva.h"

// Passes each training row through voted_levels and keeps its values, levels, votes and computed
// outputs, adding nothing if examples are already held or the trees, inputs or training values are
// absent.
void results_add_training_examples() {
    const prog_record& p = prog;
    if (!results.training_examples.empty() || !p.trees || !p.train_inputs || !p.training_values) return;
    codomain_outputs outputs;
    for (int32_t r = 0; r < p.training_size; ++r) {
        tested_example& seen = results.training_examples.emplace_back();
        for (int16_t c = 0; c < p.column_count; ++c) {
            const float value = p.training_values[c][r];
            seen.values.push_back(value);
            seen.levels.push_back(quiet_level(value, p.codes[c]));
        }
        const std::vector<int16_t> levels = voted_levels(&p.train_inputs[r], outputs, &seen.votes);
        for (size_t i = 0; i < levels.size(); ++i) {
            // Codomain columns follow the domain columns in `codes`: with a domain_count of 3,
            // levels[1] is decoded by codes[4].
            seen.computed.push_back(level_value(p.codes[p.domain_count + static_cast<int16_t>(i)], levels[i]));
            seen.computed_levels.push_back(levels[i]);
        }
    }
}
