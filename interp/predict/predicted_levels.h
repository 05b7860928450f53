// The levels that the record's trees give many rows at once, on several
// threads: the rows' inputs joined from the domain codes, every tree
// walked on a flat table (kelva/fast_table.h, through kelva_internal.h), each output bit the
// majority of its trees and each codomain column decoded to its nearest
// level, as predict_row (interp/test/voting.h) computes one row.
//
// Thread-safety: made and used on the main thread while nothing changes the
// record's codes or trees; `predict` may run on any number of threads at
// once and writes only the rows it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kelva/kelva_internal.h"

class row_predictor {
public:
    // Whether the record's codes and trees can be computed here with no
    // message where predict_row would show none: every code's vectors as
    // wide as the code, every tree of known kinds reading inside the input.
    // Else a caller predicts row by row.
    static bool fits();

    // The tables of the record's trees as they are now (fold them first
    // where predict_row would see them folded).
    row_predictor();

    // For rows first .. last - 1 of `domain_levels` (one level per domain
    // column and row, each inside its code): levels[r * codomain_count + i]
    // for codomain column i, and when `votes` is given votes[r *
    // output_bits + b], how many of output bit b's trees give 1.
    void predict(const int16_t* domain_levels, size_t first, size_t last, int16_t* levels, int16_t* votes) const;

private:
    std::vector<fast_table> tables_;  // output bit b's trees at b * vote_count ..
    std::vector<int32_t> offsets_;    // each domain column's first input bit
    size_t input_bytes_ = 0;
};

// The bits of joined_input (interp/test/voting.h) for one row's domain levels,
// ORed into `bits` (zeroed by the caller, one byte more than the input's
// bytes), for a record that row_predictor::fits. Any thread.
void joined_bits(const int16_t* domain_levels, uint8_t* bits);

// The bytes of that input: its bits over 8, rounded up.
size_t joined_bytes();

// Calls piece(first, last) on pieces that together cover rows 0 .. rows - 1,
// on up to `jobs` threads; the pieces no thread could take (a thread that
// did not start, a piece that threw) run again on the calling thread, so a
// piece must give the same result each time it runs. Returns when all are
// done.
void for_row_pieces(size_t rows, int jobs, const std::function<void(size_t first, size_t last)>& piece);
