// What a completed run tells of its fit on the training set.
#include "interp/test/fit_check.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "interp/test/column_notes.h"
#include "interp/test/parallel_testing.h"
#include "interp/train/training.h"
#include "interp/prog_record.h"
#include "interp/test/voting.h"
#include "platform/platform.h"

namespace {

// The sum is not averaged: the two sums that get compared run over the same rows. computed must
// hold at least as many entries as levels.
double squared_level_error(const std::vector<int16_t>& levels, const std::vector<int16_t>& computed) {
    double sum = 0;
    for (size_t r = 0; r < levels.size(); ++r) {
        const double d = static_cast<double>(computed[r]) - levels[r];
        sum += d * d;
    }
    return sum;
}

// Whether each output bit of the codomain varies among the training
// targets' vectors and among the trees' answers, gathered row by row.
struct bit_variation {
    bool seen = false;
    int first_target = 0, first_answer = 0;
    bool target_varies = false, answer_varies = false;

    // The first row is the reference; any later value that differs from it proves variation, so no
    // other history is kept.
    void add(int target, int answer) {
        if (!seen) {
            seen = true;
            first_target = target;
            first_answer = answer;
        }
        target_varies = target_varies || target != first_target;
        answer_varies = answer_varies || answer != first_answer;
    }
};

// Every training row's votes, row after row, counted on the jobs; empty
// where the trees or the inputs do not allow it (then row by row).
std::vector<int16_t> votes_on_jobs() {
    const prog_record& p = prog;
    if (p.input_bits < 1 || !parallel_testing_fits(p.input_bits)) return {};
    // Bits rounded up to whole bytes: 9 input bits take 2 bytes, and row r starts at r * bytes.
    const size_t bytes = (static_cast<size_t>(p.input_bits) + 7) / 8;
    std::vector<uint8_t> inputs(static_cast<size_t>(p.training_size) * bytes);
    for (int32_t r = 0; r < p.training_size; ++r) {
        const bitvec& input = p.train_inputs[r];
        // Rows are packed at one fixed stride, so a single row of another length sends the whole
        // set back to row by row testing.
        if (input.length != p.input_bits) return {};
        std::copy_n(input.bits, bytes, inputs.data() + static_cast<size_t>(r) * bytes);
    }
    return count_votes_on_threads(inputs, bytes, p.training_size, training_jobs());
}

}  // namespace

// Weighs the trees against the best single constant answer: the most frequent level for classes,
// the level nearest the mean otherwise. Gives nothing for empty or unequal lists, or when every
// row is exact, even if constant_bit is set.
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
        const auto most = std::max_element(counts.begin(), counts.end());
        w.level = static_cast<int>(most - counts.begin());
        // A tie warns too: with levels 0, 0, 0, 1 the constant 0 gets 3 right, so trees with 3
        // exact are no better.
        no_better = w.exact <= *most;
    } else {
        double sum = 0;
        for (int16_t l : levels) sum += l;
        const double mean = sum / static_cast<double>(levels.size());
        w.level = static_cast<int>(std::floor(mean));
        // Rounds to the nearest level, a half going down: a mean of 2.5 keeps 2, 2.6 gives 3. At a
        // half both neighbours have the same squared error.
        if (mean - w.level > 0.5) ++w.level;
        const std::vector<int16_t> constant(levels.size(), static_cast<int16_t>(w.level));
        no_better = squared_level_error(levels, computed) >= squared_level_error(levels, constant);
    }
    // A constant output bit is reported even when the trees beat the constant answer; no_better
    // then decides which text is given.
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

// Collects target and computed levels for all training rows first, then judges each codomain
// column, since the constant answer and the variation of the bits are known only over the whole
// set. Findings are appended to results.
void results_check_fit() {
    const prog_record& p = prog;
    if (p.max_epochs <= 0 || !p.trees || !p.train_inputs || !p.training_values || p.training_size < 1) return;
    const size_t codomain = static_cast<size_t>(p.codomain_count);
    // Per codomain column the training levels and the computed ones; per
    // output bit how it varies. Examples already taken through the trees
    // for a report are read, else each row is taken through them here.
    std::vector<std::vector<int16_t>> levels(codomain), computed(codomain);
    // One flat list, the columns' bits one after another in codomain order, the same layout as
    // votes.
    std::vector<bit_variation> bits(static_cast<size_t>(p.output_bits));
    const std::vector<tested_example>& stored = results.training_examples;
    // A partial set would not line up with the training rows by index, so it is not used.
    const bool use_stored = stored.size() == static_cast<size_t>(p.training_size);
    // Without them, the votes of all rows are counted on the jobs where the
    // trees allow it, as testing counts them.
    const std::vector<int16_t> counted = use_stored ? std::vector<int16_t>() : votes_on_jobs();
    codomain_outputs outputs;
    std::vector<int16_t> votes, answers;
    for (int32_t r = 0; r < p.training_size; ++r) {
        // A stop ends the run without its files: nothing is left to warn of.
        if (prog_stop_requested) return;
        if (use_stored) {
            votes = stored[static_cast<size_t>(r)].votes;
            answers = stored[static_cast<size_t>(r)].computed_levels;
        } else if (!counted.empty()) {
            const auto width = static_cast<size_t>(p.output_bits);
            // With 5 output bits, row 2 owns counted[10] to counted[14].
            votes.assign(counted.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(r) * width),
                         counted.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(r) + 1) * width));
            answers.clear();
            size_t k = 0;
            // k moves by the width of the column just answered, before h steps on: after a first
            // column of width 3, the second reads from votes[3].
            for (int16_t h = p.domain_count; h < p.column_count; k += static_cast<size_t>(p.codes[h].width), ++h)
                answers.push_back(level_of_votes(h, votes.data() + k, outputs.by_column[h]));
        } else {
            votes.clear();
            answers = voted_levels(&p.train_inputs[r], outputs, &votes);
        }
        size_t bit = 0;
        for (size_t i = 0; i < codomain; ++i) {
            const int16_t c = static_cast<int16_t>(p.domain_count + static_cast<int16_t>(i));
            const kelva_code& code = p.codes[c];
            const int16_t level = quiet_level(p.training_values[c][r], code);
            levels[i].push_back(level);
            computed[i].push_back(answers[i]);
            // bit runs on across columns while b restarts. An answer bit is 1 only with more than
            // vote_count / 2 votes: of 5, 3 are needed; of 4, 2 give 0.
            for (int16_t b = 0; b < code.width; ++b, ++bit)
                bits[bit].add(bitvec_get(b, &code.vectors[level]), votes[bit] > p.vote_count / 2 ? 1 : 0);
        }
    }
    size_t first_bit = 0;
    for (size_t i = 0; i < codomain; ++i) {
        const int16_t c = static_cast<int16_t>(p.domain_count + static_cast<int16_t>(i));
        const kelva_code& code = p.codes[c];
        std::optional<std::pair<int, int>> constant_bit;
        // Only the lowest such bit is kept; a bit constant among the targets as well is passed
        // over.
        for (int16_t b = 0; b < code.width && !constant_bit; ++b) {
            const bit_variation& v = bits[first_bit + static_cast<size_t>(b)];
            if (v.target_varies && !v.answer_varies) constant_bit = std::make_pair(static_cast<int>(b), v.first_answer);
        }
        const bool classes = column_holds_classes(code, p.training_values[c], p.training_size);
        if (std::optional<fit_warning> w = column_fit_warning(c + 1, classes, levels[i], computed[i], constant_bit))
            results.fit_warnings.push_back(*w);
        // Moves past this column's bits whether or not it was warned of, or later columns would
        // read the wrong ones.
        first_bit += static_cast<size_t>(code.width);
    }
    // Added whether or not a fit warning was made, but not after a stop, which returns from the
    // row loop.
    for (std::string& note : collapsed_column_notes()) results.notes.push_back(std::move(note));
}
