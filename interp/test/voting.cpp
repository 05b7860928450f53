/*
 * Turns a row's domain levels into codomain levels by majority vote of the trees in the global
 * `prog`. predict_row joins the code vectors of the domain levels into one input, and voted_levels
 * passes it to voted_level column by column, where the winning bits are decoded. The bits land in
 * vectors that codomain_outputs owns, so one such object can serve many rows, each row overwriting
 * the last.
 */
#include "interp/test/voting.h"

#include "interp/prog_record.h"

int16_t value_level(double x, const kelva_code& code) {
    int16_t level = kelva_encode(x, &code);
    if (level < 0) return 0;
    if (level >= code.vector_count) return static_cast<int16_t>(code.vector_count - 1);
    return level;
}

int16_t quiet_level(double x, const kelva_code& code) {
    // The range is tested before encoding, so the encoder never sees these values. Codes of width
    // 1 go to it whatever the value.
    if (code.width > 1 && x < code.low) return 0;
    if (code.width > 1 && x > code.high) return static_cast<int16_t>(code.vector_count - 1);
    return value_level(x, code);
}

int16_t voted_level(const bitvec* input, int16_t column, int16_t first_bit, bitvec* output,
                    std::vector<int16_t>* votes_out) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[column];
    for (int16_t b = 0; b < code.width; ++b) {
        kelva_node* const* group = p.trees[first_bit + b];
        int votes = 0;
        // There is no early exit once the majority is settled, because the full count is reported
        // in votes_out.
        for (int16_t j = 0; j < p.vote_count; ++j)
            if (kelva_evaluate(group[j], input)) ++votes;
        // The majority is strict: 3 of 5 trees give 1, while a 2 to 2 tie among 4 gives 0.
        // level_of_votes must keep the same threshold.
        bitvec_put(b, output, votes > p.vote_count / 2 ? 1 : 0);
        if (votes_out) votes_out->push_back(static_cast<int16_t>(votes));
    }
    return kelva_decode(output, &code);
}

int16_t level_of_votes(int16_t column, const int16_t* votes, bitvec* output) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[column];
    for (int16_t b = 0; b < code.width; ++b) bitvec_put(b, output, votes[b] > p.vote_count / 2 ? 1 : 0);
    return kelva_decode(output, &code);
}

// `prog` must have its codes by now, as their widths size the vectors.
codomain_outputs::codomain_outputs() : by_column(static_cast<size_t>(prog.column_count), nullptr) {
    for (int16_t h = prog.domain_count; h < prog.column_count; ++h) by_column[h] = bitvec_new(prog.codes[h].width);
}

codomain_outputs::~codomain_outputs() {
    for (bitvec* v : by_column)
        if (v) bitvec_delete(v);
}

bitvec* joined_input(const int16_t* domain_levels) {
    const prog_record& p = prog;
    std::vector<bitvec*> vectors(static_cast<size_t>(p.domain_count > 0 ? p.domain_count : 0));
    // These point into the codes' own vectors, and the levels are not checked, so each must be
    // below its code's vector_count.
    for (int16_t c = 0; c < p.domain_count; ++c) vectors[c] = &p.codes[c].vectors[domain_levels[c]];
    return bitvec_join(p.domain_count, vectors.data());
}

std::vector<int16_t> voted_levels(const bitvec* input, codomain_outputs& outputs, std::vector<int16_t>* votes) {
    const prog_record& p = prog;
    std::vector<int16_t> levels;
    int16_t k = 0;
    for (int16_t h = p.domain_count; h < p.column_count; ++h) {
        levels.push_back(voted_level(input, h, k, outputs.by_column[h], votes));
        // Widths 3 and 2 put the columns' first bits at 0 and 3.
        k = static_cast<int16_t>(k + p.codes[h].width);
    }
    return levels;
}

std::vector<int16_t> predict_row(const int16_t* domain_levels, codomain_outputs& outputs, std::vector<int16_t>* votes) {
    bitvec* input = joined_input(domain_levels);
    std::vector<int16_t> levels = voted_levels(input, outputs, votes);
    bitvec_delete(input);
    return levels;
}
