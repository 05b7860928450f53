// The training set encoded, its levels and bits on several threads.
#include "interp/train/encoded_set.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "interp/prog_record.h"
#include "interp/test/voting.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/parts_on_threads.h"

namespace {

// Rows worked out at a time: their levels, then their joins' storage taken
// in row order on the calling thread, then their bits. Fewer where the
// columns are many: a block's levels take at most about 2 MB.
constexpr int32_t most_block_rows = int32_t{1} << 15;
constexpr size_t most_block_levels = size_t{1} << 20;
// Rows a thread is given at least.
constexpr int32_t rows_per_thread = 2048;

// Runs work(from, to) over the rows 0 .. rows - 1 in parts, one a thread
// (at most 8, and no more than the run's jobs), the calling thread taking
// the first and every part for which no thread could be started.
template <typename Work>
void on_threads(int32_t rows, const Work& work) {
    const int32_t most = std::clamp(training_jobs(), 1, 8);
    const int32_t parts = std::clamp(rows / rows_per_thread, 1, most);
    const auto bound = [&](size_t k) { return static_cast<int32_t>(int64_t{rows} * static_cast<int64_t>(k) / parts); };
    platform_parts_on_threads(static_cast<size_t>(parts), [&](size_t k) { work(bound(k), bound(k + 1)); });
}

// The level value_level gives, without its warning; `outside` is set where
// it would show one.
int16_t silent_level(double x, const kelva_code& code, bool& outside) {
    const int16_t level = kelva_encode_silent(x, &code, outside);
    if (level < 0) return 0;
    if (level >= code.vector_count) return static_cast<int16_t>(code.vector_count - 1);
    return level;
}

}  // namespace

bool encode_training_set() {
    prog_record& p = prog;
    const auto columns = static_cast<size_t>(p.column_count);
    const auto block_rows =
        static_cast<int32_t>(std::clamp<size_t>(most_block_levels / std::max<size_t>(columns, 1), 1, most_block_rows));
    std::vector<int16_t> levels(static_cast<size_t>(block_rows) * columns);
    std::vector<uint8_t> outside(static_cast<size_t>(block_rows));
    // Which of a row's two joins are still to be filled: 1 its input, 2 its output.
    std::vector<uint8_t> unfilled(static_cast<size_t>(block_rows));
    const auto row_vectors = [&](int32_t r, bitvec** vectors) {
        for (size_t c = 0; c < columns; ++c) vectors[c] = &p.codes[c].vectors[levels[static_cast<size_t>(r) * columns + c]];
    };
    std::vector<bitvec*> vectors(columns);
    for (int32_t first = 0; first < p.training_size; first += block_rows) {
        const int32_t rows = std::min(block_rows, p.training_size - first);
        on_threads(rows, [&](int32_t from, int32_t to) {
            for (int32_t r = from; r < to; ++r) {
                bool any = false;
                for (size_t c = 0; c < columns; ++c) {
                    bool out = false;
                    levels[static_cast<size_t>(r) * columns + c] = silent_level(p.training_values[c][first + r], p.codes[c], out);
                    any = any || out;
                }
                outside[r] = any;
            }
        });
        int32_t placed = 0;
        bool stopped = false;
        for (int32_t r = 0; r < rows; ++r) {
            // The warnings of the row, as its levels were found in column order.
            if (outside[r])
                for (size_t c = 0; c < columns; ++c) value_level(p.training_values[c][first + r], p.codes[c]);
            if (prog_stop_requested) {
                stopped = true;
                break;
            }
            row_vectors(r, vectors.data());
            const int32_t row = first + r;
            const bool input = bitvec_join_place(p.train_inputs[row], p.domain_count, vectors.data());
            const bool output = bitvec_join_place(p.train_outputs[row], p.codomain_count, vectors.data() + p.domain_count);
            unfilled[r] = static_cast<uint8_t>((input ? 1 : 0) | (output ? 2 : 0));
            placed = r + 1;
        }
        on_threads(placed, [&](int32_t from, int32_t to) {
            std::vector<bitvec*> own(columns);
            for (int32_t r = from; r < to; ++r) {
                if (!unfilled[r]) continue;
                row_vectors(r, own.data());
                if (unfilled[r] & 1) bitvec_join_fill(p.train_inputs[first + r], p.domain_count, own.data());
                if (unfilled[r] & 2)
                    bitvec_join_fill(p.train_outputs[first + r], p.codomain_count, own.data() + p.domain_count);
            }
        });
        if (stopped) return false;
    }
    return true;
}
