// What a completed run tells of its fit on the training set.
#include "interp/fit_check.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "interp/column_notes.h"
#include "interp/prog_record.h"
#include "interp/training_examples.h"
#include "platform/platform.h"

namespace {

// Sums the squared distance in levels over the examples, so that one answer two levels off weighs
// as much as four answers one level off. With levels {2, 5} and computed {3, 3} the sum is 1 + 4 =
// 5. The loop runs over `levels`, so `computed` must be at least as long; column_fit_warning
// compares the sizes before it calls this.
double squared_level_error(const std::vector<int16_t>& levels, const std::vector<int16_t>& computed) {
    double sum = 0;
    for (size_t r = 0; r < levels.size(); ++r) {
        const double d = static_cast<double>(computed[r]) - levels[r];
        sum += d * d;
    }
    return sum;
}

// The first output bit of codomain column c (bits from `first_bit` among
// the codomain's) that varies among the training targets' vectors while
// the trees' majority gives it one value for every training example, and
// that value.
std::optional<std::pair<int, int>> constant_answer_bit(int16_t c, int first_bit) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[c];
    const std::vector<tested_example>& examples = results.training_examples;
    for (int16_t b = 0; b < code.width; ++b) {
        bool target_varies = false, answer_varies = false;
        // The first example is the reference for both the target and the answer, so the examples
        // must not be empty. results_check_fit ensures that by requiring at least one training
        // example and a full list.
        const int first_target = bitvec_get(b, &code.vectors[examples[0].levels[c]]);
        // A strict majority with integer division: 3 votes are needed out of 5, and also out of 4,
        // so a tie counts as 0.
        const bool first_answer = examples[0].votes[first_bit + b] > p.vote_count / 2;
        for (const tested_example& e : examples) {
            target_varies = target_varies || bitvec_get(b, &code.vectors[e.levels[c]]) != first_target;
            answer_varies = answer_varies || (e.votes[first_bit + b] > p.vote_count / 2) != first_answer;
        }
        // The position returned is counted within this column's code, not among all codomain bits.
        if (target_varies && !answer_varies) return std::make_pair(static_cast<int>(b), first_answer ? 1 : 0);
    }
    return std::nullopt;
}

}  // namespace

// Gives a warning on either of two grounds: the answers are no better than one fixed level, or an
// output bit is stuck. Empty or unequal lists and a perfect fit give none, even with a stuck bit.
std::optional<fit_warning> column_fit_warning(int column, bool classes, const std::vector<int16_t>& levels,
                                              const std::vector<int16_t>& computed,
                                              std::optional<std::pair<int, int>> constant_bit) {
    if (levels.empty() || levels.size() != computed.size()) return std::nullopt;
    fit_warning w;
    w.column = column;
    w.count = static_cast<int>(levels.size());
    for (size_t r = 0; r < levels.size(); ++r) w.exact += levels[r] == computed[r] ? 1 : 0;
    if (w.exact == w.count) return std::nullopt;
    if (constant_bit) {
        w.constant_bit = constant_bit->first;
        w.constant_value = constant_bit->second;
    }
    bool no_better = false;
    if (classes) {
        std::vector<int> counts(static_cast<size_t>(*std::max_element(levels.begin(), levels.end())) + 1, 0);
        for (int16_t l : levels) ++counts[static_cast<size_t>(std::max<int16_t>(l, 0))];
        // Among equally frequent levels max_element gives the first, hence the lowest.
        const auto most = std::max_element(counts.begin(), counts.end());
        w.level = static_cast<int>(most - counts.begin());
        // Classes have no distance between them, so only exact answers count. With levels {0, 1,
        // 1, 2} always answering 1 gets two right, so a column with two or fewer exact answers is
        // no better.
        no_better = w.exact <= *most;
    } else {
        double sum = 0;
        for (int16_t l : levels) sum += l;
        const double mean = sum / static_cast<double>(levels.size());
        w.level = static_cast<int>(std::floor(mean));
        // Rounds the mean to the nearest level, a half going down: 2.5 gives 2 and 2.6 gives 3.
        // The level nearest to the mean has the least squared error of all constant answers.
        if (mean - w.level > 0.5) ++w.level;
        const std::vector<int16_t> constant(levels.size(), static_cast<int16_t>(w.level));
        no_better = squared_level_error(levels, computed) >= squared_level_error(levels, constant);
    }
    if (!no_better && !constant_bit) return std::nullopt;
    w.no_better = no_better;
    return w;
}

std::string fit_warning_text(const fit_warning& w) {
    if (!w.no_better)
        return format_text("column %d: output bit %d of its code is answered %d for every training example, though it "
                           "varies among the targets (%d of %d exact)",
                           w.column, w.constant_bit, w.constant_value, w.exact, w.count);
    return format_text("column %d: the trees do no better than always answering level %d on the training set "
                       "(%d of %d exact)",
                       w.column, w.level, w.exact, w.count);
}

void results_check_fit() {
    const prog_record& p = prog;
    if (p.max_epochs <= 0 || !p.trees || !p.train_inputs || p.training_size < 1) return;
    results_add_training_examples();
    const std::vector<tested_example>& examples = results.training_examples;
    // Without a record for every training example the fit cannot be judged, so nothing is
    // reported.
    if (examples.size() != static_cast<size_t>(p.training_size)) return;
    int first_bit = 0;
    for (int16_t c = p.domain_count; c < p.column_count; ++c) {
        // An example's `levels` are indexed over all columns, its `computed_levels` from the first
        // codomain column.
        const int16_t i = static_cast<int16_t>(c - p.domain_count);
        std::vector<int16_t> levels, computed;
        for (const tested_example& e : examples) {
            levels.push_back(e.levels[c]);
            computed.push_back(e.computed_levels[i]);
        }
        const bool classes = column_holds_classes(p.codes[c], p.training_values[c], p.training_size);
        if (std::optional<fit_warning> w =
                column_fit_warning(c + 1, classes, levels, computed, constant_answer_bit(c, first_bit)))
            results.fit_warnings.push_back(*w);
        // The votes of the codomain columns lie end to end, so this must advance for every column,
        // whether or not it gave a warning.
        first_bit += p.codes[c].width;
    }
    for (std::string& note : collapsed_column_notes()) results.notes.push_back(std::move(note));
}
