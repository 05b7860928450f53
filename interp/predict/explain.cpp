// Explanations: the decisive leaves of every tree, gathered per column.
#include "interp/predict/explain.h"

#include <algorithm>
#include <string>
#include <utility>

#include "interp/outputs/csv_text.h"
#include "interp/outputs/exact_numbers.h"
#include "interp/predict/predict.h"
#include "interp/predict/predicted_levels.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/train/training.h"
#include "interp/test/voting.h"
#include "kelva/kelva_internal.h"

namespace {

// Whether every level of `levels` gives bit b of the code the same value.
bool same_in_all(const kelva_code& code, int16_t b, const std::vector<int16_t>& levels) {
    for (int16_t level : levels)
        if (bitvec_get(b, &code.vectors[level]) != bitvec_get(b, &code.vectors[levels.front()])) return false;
    return true;
}

// The levels codomain column h takes: its training rows' when there are
// any, else every level of its code.
std::vector<int16_t> levels_taken(int16_t h) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[h];
    std::vector<int16_t> levels;
    if (p.training_size > 0 && p.training_values && p.training_values[h]) {
        for (int32_t r = 0; r < p.training_size; ++r) levels.push_back(quiet_level(p.training_values[h][r], code));
    } else {
        for (int16_t k = 0; k < code.vector_count; ++k) levels.push_back(k);
    }
    return levels;
}

// Rows explained at once: one bit of a word per row.
constexpr size_t batch_rows = 64;

// What input_shares keeps from batch to batch, so that the rows allocate
// nothing once the first have grown it: the library's working memory, the
// batch's input bits as words, and per row and tree of one output bit its
// output and decisive leaves. One per thread.
struct shares_scratch {
    kelva_explain_scratch explain;
    kelva_explain_rows_scratch rows;
    std::vector<uint64_t> words;      // per input bit
    std::vector<kelva_decisive_leaf> leaves;
    std::vector<int> value;           // per row and vote: the tree's output
    std::vector<int> leaf_count;      // per row and vote: its decisive leaves
    std::vector<int> leaves_in;       // per row, vote and domain column: those of its leaves that read the column
    std::vector<double> bit_share;    // per domain column
    std::vector<int> kept;            // per row: the output bits of the column that some input decides
};

// The shares of `n` inputs (at most batch_rows) into
// out[(r * codomain_count + i) * domain_count + c]: row r, codomain column
// i (from 0), domain column c. Each row's shares are added up as for the
// row alone.
void input_shares(const bitvec* const* inputs, size_t n, const explanation_basis& basis, shares_scratch& s,
                  double* out) {
    const prog_record& p = prog;
    const std::vector<int16_t>& column = basis.column_of_bit;
    const auto domain = static_cast<size_t>(p.domain_count);
    const auto codomain = static_cast<size_t>(p.codomain_count);
    const auto votes = static_cast<size_t>(p.vote_count);
    s.value.resize(n * votes);
    s.leaf_count.resize(n * votes);
    s.leaves_in.resize(n * votes * domain);
    s.bit_share.resize(domain);
    s.kept.resize(n);
    std::fill(out, out + n * codomain * domain, 0.0);
    // The rows' bits as words, when every row holds every bit that the
    // domain columns' codes give (else each row alone, as reading past a
    // row is the library's to report).
    bool at_once = true;
    for (size_t r = 0; r < n; ++r) at_once = at_once && static_cast<size_t>(std::max<int16_t>(inputs[r]->length, 0)) >= column.size();
    if (at_once) {
        s.words.assign(column.size(), 0);
        for (size_t r = 0; r < n; ++r)
            for (size_t b = 0; b < column.size(); ++b)
                s.words[b] |= static_cast<uint64_t>((inputs[r]->bits[b >> 3] >> (b & 7)) & 1) << r;
    }
    // Tree j's decisive leaves for row r, counted per column.
    auto count_leaves = [&](size_t r, size_t j) {
        s.leaf_count[r * votes + j] = static_cast<int>(s.leaves.size());
        int* const in = s.leaves_in.data() + (r * votes + j) * domain;
        std::fill(in, in + domain, 0);
        for (const kelva_decisive_leaf& leaf : s.leaves)
            if (leaf.bit >= 0 && static_cast<size_t>(leaf.bit) < column.size()) ++in[column[leaf.bit]];
    };
    size_t k = 0;  // the output bit, counted over the codomain columns
    for (int16_t h = p.domain_count; h < p.column_count; ++h) {
        const auto i = static_cast<size_t>(h - p.domain_count);
        std::fill(s.kept.begin(), s.kept.end(), 0);
        for (int16_t b = 0; b < p.codes[h].width; ++b, ++k) {
            if (!basis.explained[k]) continue;
            // Every tree of the bit: its output and its decisive leaves per column, row by row.
            for (size_t j = 0; j < votes; ++j) {
                const size_t t = k * votes + j;
                if (at_once && basis.rows_at_once[t]) {
                    const uint64_t values = kelva_explain_values(basis.trees[t], s.words.data(), s.rows);
                    for (size_t r = 0; r < n; ++r) {
                        s.value[r * votes + j] = static_cast<int>((values >> r) & 1);
                        kelva_explain_row(basis.trees[t], static_cast<int>(r), s.rows, s.leaves);
                        count_leaves(r, j);
                    }
                } else {
                    for (size_t r = 0; r < n; ++r) {
                        s.value[r * votes + j] = kelva_explain_into(basis.trees[t], inputs[r], s.explain, s.leaves);
                        count_leaves(r, j);
                    }
                }
            }
            for (size_t r = 0; r < n; ++r) {
                double* const column_share = out + (r * codomain + i) * domain;
                const int* const value = s.value.data() + r * votes;
                const int* const leaf_count = s.leaf_count.data() + r * votes;
                const int* const leaves_in = s.leaves_in.data() + r * votes * domain;
                // The bit's share, split among its trees that voted with the
                // majority, each tree's among its decisive leaves; a tree that
                // the codes make constant decides with none and takes no share.
                int ones = 0;
                for (size_t j = 0; j < votes; ++j) ones += value[j];
                const int voted = ones > p.vote_count / 2 ? 1 : 0;
                int deciding = 0, constant = 0;
                std::fill(s.bit_share.begin(), s.bit_share.end(), 0.0);
                for (size_t j = 0; j < votes; ++j) {
                    if (value[j] != voted) continue;
                    if (leaf_count[j] == 0) {
                        ++constant;
                        continue;
                    }
                    ++deciding;
                    const int* const in = leaves_in + j * domain;
                    for (size_t c = 0; c < domain; ++c)
                        s.bit_share[c] += static_cast<double>(in[c]) / static_cast<double>(leaf_count[j]);
                }
                // A bit that the codes alone decide (more constant trees in
                // its majority than half the votes) is left out, as a bit the
                // same in every training row is.
                if (constant > p.vote_count / 2 || deciding == 0) continue;
                ++s.kept[r];
                for (size_t c = 0; c < domain; ++c) column_share[c] += s.bit_share[c] / deciding;
            }
        }
        for (size_t r = 0; r < n; ++r)
            if (s.kept[r] > 0)
                for (size_t c = 0; c < domain; ++c) out[(r * codomain + i) * domain + c] /= s.kept[r];
    }
}

// The shares' header fields: <codomain>_share_<domain> for every pair.
std::string share_names(const std::vector<std::string>& domain, const std::vector<std::string>& codomain) {
    std::string fields;
    for (const std::string& target : codomain)
        for (const std::string& input : domain) fields += "," + csv_field(target + "_share_" + input);
    return fields;
}

}  // namespace

std::vector<uint8_t> explained_output_bits() {
    const prog_record& p = prog;
    std::vector<uint8_t> explained;
    for (int16_t h = p.domain_count; h < p.column_count; ++h) {
        const std::vector<int16_t> levels = levels_taken(h);
        for (int16_t b = 0; b < p.codes[h].width; ++b)
            explained.push_back(levels.empty() || same_in_all(p.codes[h], b, levels) ? 0 : 1);
    }
    return explained;
}

explanation_basis explanation_basis_of_prog(std::vector<uint8_t> explained) {
    const prog_record& p = prog;
    explanation_basis basis;
    basis.explained = std::move(explained);
    for (int16_t c = 0; c < p.domain_count; ++c)
        basis.column_of_bit.insert(basis.column_of_bit.end(), static_cast<size_t>(p.codes[c].width), c);
    std::vector<const kelva_code*> codes;
    for (int16_t c = 0; c < p.domain_count; ++c) codes.push_back(&p.codes[c]);
    const kelva_coded_columns columns = kelva_columns_of_codes(basis.column_of_bit, codes);
    for_each_tree(p, tree_order::testing, [&](int16_t, int16_t, const kelva_node* tree) {
        basis.trees.push_back(kelva_explainer_of_tree(tree));
        kelva_explainer_fold_columns(basis.trees.back(), columns);
    });
    for (const kelva_explainer& tree : basis.trees)
        basis.rows_at_once.push_back(kelva_explain_reads_inside(tree, static_cast<int>(basis.column_of_bit.size())));
    return basis;
}

column_shares row_shares(const int16_t* domain_levels, const explanation_basis& basis) {
    const prog_record& p = prog;
    const auto domain = static_cast<size_t>(p.domain_count);
    shares_scratch scratch;
    std::vector<double> flat(static_cast<size_t>(p.codomain_count) * domain);
    bitvec* input = joined_input(domain_levels);
    input_shares(&input, 1, basis, scratch, flat.data());
    bitvec_delete(input);
    column_shares shares;
    for (size_t i = 0; i < static_cast<size_t>(p.codomain_count); ++i)
        shares.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i * domain),
                            flat.begin() + static_cast<std::ptrdiff_t>((i + 1) * domain));
    return shares;
}

namespace {

// Every training row's shares, computed in batches of rows on the jobs and
// added up in row order as the rows one by one would add them.
void add_shares_on_jobs(const explanation_basis& basis, std::vector<double>& mean) {
    const prog_record& p = prog;
    const auto rows = static_cast<size_t>(p.training_size);
    const auto domain = static_cast<size_t>(p.domain_count), codomain = static_cast<size_t>(p.codomain_count);
    std::vector<int16_t> levels(rows * domain);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < domain; ++c) levels[r * domain + c] = quiet_level(p.training_values[c][r], p.codes[c]);
    std::vector<double> shares(rows * codomain * domain);
    const size_t bytes = joined_bytes();
    int16_t length = 0;
    for (size_t c = 0; c < domain; ++c) length = static_cast<int16_t>(length + p.codes[c].width);
    for_row_pieces(rows, training_jobs(), [&](size_t first, size_t last) {
        std::vector<uint8_t> bits(batch_rows * (bytes + 1));
        std::vector<bitvec> inputs(batch_rows);
        std::vector<const bitvec*> batch(batch_rows);
        shares_scratch scratch;
        for (size_t start = first; start < last; start += batch_rows) {
            const size_t n = std::min(batch_rows, last - start);
            std::fill(bits.begin(), bits.end(), 0);
            for (size_t r = 0; r < n; ++r) {
                joined_bits(levels.data() + (start + r) * domain, bits.data() + r * (bytes + 1));
                inputs[r] = bitvec{length, bits.data() + r * (bytes + 1)};
                batch[r] = &inputs[r];
            }
            input_shares(batch.data(), n, basis, scratch, shares.data() + start * codomain * domain);
        }
    });
    for (size_t r = 0; r < rows; ++r)
        for (size_t h = 0; h < codomain; ++h)
            for (size_t c = 0; c < domain; ++c) mean[c] += shares[(r * codomain + h) * domain + c];
}

}  // namespace

std::vector<double> training_importances(const explanation_basis& basis) {
    const prog_record& p = prog;
    std::vector<double> mean(static_cast<size_t>(p.domain_count));
    if (p.training_size <= 0 || !p.training_values) return mean;
    // In batches of rows, on the jobs when there are several.
    if (row_predictor::fits()) {
        add_shares_on_jobs(basis, mean);
    } else {
        std::vector<int16_t> levels(static_cast<size_t>(p.domain_count));
        std::vector<double> row(static_cast<size_t>(p.codomain_count) * mean.size());
        shares_scratch scratch;
        for (int32_t r = 0; r < p.training_size; ++r) {
            for (int16_t c = 0; c < p.domain_count; ++c) levels[c] = quiet_level(p.training_values[c][r], p.codes[c]);
            bitvec* input = joined_input(levels.data());
            input_shares(&input, 1, basis, scratch, row.data());
            bitvec_delete(input);
            for (size_t i = 0; i < row.size(); ++i) mean[i % mean.size()] += row[i];
        }
    }
    double total = 0;
    for (double m : mean) total += m;
    if (total > 0)
        for (double& m : mean) m /= total;
    return mean;
}

std::vector<column_shares> test_example_shares() {
    const explanation_basis basis = explanation_basis_of_prog(explained_output_bits());
    std::vector<column_shares> shares;
    for (const tested_example& ex : results.examples) shares.push_back(row_shares(ex.levels.data(), basis));
    return shares;
}

int16_t explain_prog(platform_window owner, const char* script_path, const char* data_path,
                     const char* output_path, const predict_options& options, std::vector<std::string>* notes,
                     const run_options& run) {
    explanation_basis basis;  // made once the record has its codes and trees
    bool ready = false;
    prediction_extra extra;
    extra.header = share_names;
    extra.row = [&](const float* row) {
        if (!ready) {
            basis = explanation_basis_of_prog(explained_output_bits());
            ready = true;
        }
        std::vector<int16_t> levels(static_cast<size_t>(prog.domain_count));
        for (int16_t c = 0; c < prog.domain_count; ++c) levels[c] = quiet_level(row[c], prog.codes[c]);
        std::string fields;
        for (const std::vector<double>& column : row_shares(levels.data(), basis))
            for (double share : column) fields += "," + double_text(share);
        return fields;
    };
    return predict_prog(owner, script_path, data_path, output_path, options, notes, extra, run);
}
