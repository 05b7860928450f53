/*
 * Clamps encoded values to a code's levels, and turns a column's tree votes into bits that are
 * then decoded to a level.
 */
#include "interp/voting.h"

#include "interp/prog_record.h"

int16_t value_level(double x, const kelva_code& code) {
    int16_t level = kelva_encode(x, &code);
    if (level < 0) return 0;
    if (level >= code.vector_count) return static_cast<int16_t>(code.vector_count - 1);
    return level;
}

int16_t voted_level(const bitvec* input, int16_t column, int16_t first_bit, bitvec* output,
                    std::vector<int16_t>* votes_out) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[column];
    for (int16_t b = 0; b < code.width; ++b) {
        kelva_node* const* group = p.trees[first_bit + b];
        int votes = 0;
        for (int16_t j = 0; j < p.vote_count; ++j)
            if (kelva_evaluate(group[j], input)) ++votes;
        // The majority is strict: with 5 trees 3 votes set the bit, with 4 a 2-2 tie clears it.
        bitvec_put(b, output, votes > p.vote_count / 2 ? 1 : 0);
        if (votes_out) votes_out->push_back(static_cast<int16_t>(votes));
    }
    // At width 1 the voted bit is itself the level; otherwise the lowest of equally near levels
    // wins.
    return kelva_decode(output, &code);
}
