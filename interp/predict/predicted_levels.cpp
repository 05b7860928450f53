// The levels of many rows on several threads; see the header.
#include "interp/predict/predicted_levels.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "interp/test/parallel_testing.h"
#include "interp/prog_record.h"
#include "interp/train/training_pool.h"

namespace {

// Rows whose inputs are joined and walked together: their inputs stay in
// the first cache while every tree walks them.
constexpr size_t block_rows = 256;

// Whether every vector of `code` is as wide as the code.
bool vectors_fit(const kelva_code& code) {
    // put_bits and decoded_level read a vector by its code's width, so a shorter vector would be
    // read past its end.
    if (code.vector_count < 1 || !code.vectors || code.width < 1) return false;
    for (int16_t i = 0; i < code.vector_count; ++i)
        if (code.vectors[i].length != code.width || !code.vectors[i].bits) return false;
    return true;
}

// ORs the `length` bits of `bits` into `to` from bit `at` on.
void put_bits(const uint8_t* bits, int16_t length, uint8_t* to, int32_t at) {
    // With `at` 13, shift is 5 and out is byte 1: the low 3 bits of each source byte go there, the
    // rest into the next byte.
    const int shift = at & 7;
    uint8_t* out = to + (at >> 3);
    const int bytes = (length + 7) / 8;
    for (int k = 0; k < bytes; ++k) {
        unsigned byte = bits[k];
        // Bits past `length` in the last byte would otherwise be ORed into the place of the next
        // column.
        if (k == bytes - 1 && (length & 7)) byte &= (1u << (length & 7)) - 1;
        out[k] = static_cast<uint8_t>(out[k] | (byte << shift));
        // This touches out[k + 1] even when nothing is carried over, so the buffer needs one byte
        // beyond the joined bits.
        if (shift) out[k + 1] = static_cast<uint8_t>(out[k + 1] | (byte >> (8 - shift)));
    }
}

// kelva_decode's level for the bits `bits` of a code whose vectors fit: the
// nearest level, the lowest of equally near ones.
int16_t decoded_level(const uint8_t* bits, const kelva_code& code) {
    // The single bit is itself the level, and the vectors are not consulted.
    if (code.width == 1) return bits[0];
    int16_t best_distance = code.width, best_level = 0;
    for (int16_t i = 0; i < code.vector_count; ++i) {
        const bitvec& v = code.vectors[i];
        int16_t d = 0;
        // `bits` holds one bit per byte, while the vector is packed with its lowest bit first.
        for (int16_t b = 0; b < code.width; ++b) d = static_cast<int16_t>(d + (bits[b] != ((v.bits[b >> 3] >> (b & 7)) & 1)));
        // The strict comparison keeps the earlier level on a tie. A vector that differs in every
        // bit never wins, which leaves level 0.
        if (d < best_distance) {
            best_distance = d;
            best_level = i;
        }
    }
    return best_level;
}

}  // namespace

bool row_predictor::fits() {
    const prog_record& p = prog;
    if (!p.codes || p.domain_count < 1 || p.vote_count < 1) return false;
    int32_t length = 0, outputs = 0;
    for (int16_t c = 0; c < p.column_count; ++c) {
        if (!vectors_fit(p.codes[c])) return false;
        (c < p.domain_count ? length : outputs) += p.codes[c].width;
    }
    // The order matters: the cast to int16_t is reached only once the length is known to fit. The
    // widths must add up to output_bits because predict steps through each row's counts by code
    // width.
    return length <= INT16_MAX && outputs == p.output_bits && parallel_testing_fits(static_cast<int16_t>(length));
}

row_predictor::row_predictor() {
    const prog_record& p = prog;
    int32_t at = 0;
    for (int16_t c = 0; c < p.domain_count; ++c) {
        // Widths 3, 5 and 4 give offsets 0, 3 and 8, and 12 bits in 2 bytes.
        offsets_.push_back(at);
        at += p.codes[c].width;
    }
    input_bytes_ = (static_cast<size_t>(at) + 7) / 8;
    for_each_tree(p, tree_order::testing,
                  [&](int16_t, int16_t, const kelva_node* tree) { tables_.push_back(fast_table_of(tree)); });
}

void row_predictor::predict(const int16_t* domain_levels, size_t first, size_t last, int16_t* levels,
                            int16_t* votes) const {
    const prog_record& p = prog;
    const auto domain = static_cast<size_t>(p.domain_count);
    const auto bits = static_cast<size_t>(p.output_bits);
    const auto codomain = static_cast<size_t>(p.codomain_count);
    const auto vote = static_cast<size_t>(p.vote_count);
    // The extra byte takes put_bits' write past the last row. For earlier rows that write falls on
    // the next row's first byte and ORs in zeros.
    std::vector<uint8_t> inputs(block_rows * input_bytes_ + 1);
    std::vector<int16_t> ones(block_rows * bits);
    std::vector<uint8_t> output(static_cast<size_t>(std::max<int16_t>(p.output_bits, 1)));
    for (size_t start = first; start < last; start += block_rows) {
        const size_t n = std::min(block_rows, last - start);
        // put_bits only sets bits, so those of the previous block must be cleared first.
        std::fill(inputs.begin(), inputs.end(), 0);
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < domain; ++c) {
                const bitvec& v = p.codes[c].vectors[domain_levels[(start + r) * domain + c]];
                put_bits(v.bits, v.length, inputs.data() + r * input_bytes_, offsets_[c]);
            }
        std::fill(ones.begin(), ones.end(), 0);
        for (size_t b = 0; b < bits; ++b)
            for (size_t j = 0; j < vote; ++j)
                fast_table_count(tables_[b * vote + j], inputs.data(), input_bytes_, n, ones.data() + b, bits);
        for (size_t r = 0; r < n; ++r) {
            const int16_t* row_ones = ones.data() + r * bits;
            if (votes) std::copy_n(row_ones, bits, votes + (start + r) * bits);
            size_t k = 0;
            for (size_t i = 0; i < codomain; ++i) {
                const kelva_code& code = p.codes[domain + i];
                // A tie gives 0: with 4 trees, 2 ones are not enough and 3 are; with 5 trees, 3
                // are needed.
                for (int16_t b = 0; b < code.width; ++b) output[b] = row_ones[k + b] > p.vote_count / 2 ? 1 : 0;
                k += static_cast<size_t>(code.width);
                levels[(start + r) * codomain + i] = decoded_level(output.data(), code);
            }
        }
    }
}

void joined_bits(const int16_t* domain_levels, uint8_t* bits) {
    const prog_record& p = prog;
    int32_t at = 0;
    for (int16_t c = 0; c < p.domain_count; ++c) {
        const bitvec& v = p.codes[c].vectors[domain_levels[c]];
        put_bits(v.bits, v.length, bits, at);
        at += v.length;
    }
}

size_t joined_bytes() {
    const prog_record& p = prog;
    size_t length = 0;
    for (int16_t c = 0; c < p.domain_count; ++c) length += static_cast<size_t>(p.codes[c].width);
    return (length + 7) / 8;
}

void for_row_pieces(size_t rows, int jobs, const std::function<void(size_t, size_t)>& piece) {
    if (rows == 0) return;
    // No more threads than blocks of rows: 600 rows make 3 blocks, so 8 jobs come down to 3
    // threads. Zero or negative jobs count as one.
    const size_t threads = std::clamp<size_t>(static_cast<size_t>(std::max(jobs, 1)), 1, (rows + block_rows - 1) / block_rows);
    if (threads == 1) {
        piece(0, rows);
        return;
    }
    // Pieces small enough that the threads end together.
    const size_t size = std::max(block_rows, rows / (4 * threads));
    // For 10000 rows on 4 threads, size is 625 and there are 16 pieces; for 600 rows on 3 threads,
    // size stays 256 and the third piece has 88 rows.
    const size_t pieces = (rows + size - 1) / size;
    std::mutex lock;
    std::condition_variable done;
    size_t pending = pieces;                 // under lock
    // All entries start as failed, so pieces that are never queued, as when the pool has no
    // threads, are run by the last loop.
    std::vector<char> failed(pieces, 1);     // a piece's own entry, set before it counts itself done
    auto finish = [&lock, &done, &pending] {
        std::lock_guard<std::mutex> guard(lock);
        if (--pending == 0) done.notify_all();
    };
    {
        training_pool pool(static_cast<int>(threads));
        size_t queued = 0;
        try {
            for (; pool.threads() > 0 && queued < pieces; ++queued) {
                const size_t k = queued;
                // Cleared before the submit, since afterwards the job may already have set it to
                // 1.
                failed[k] = 0;
                training_pool::job job;
                // A piece that throws skips this finish, and the failed handler calls it instead,
                // so each queued piece is counted once.
                job.run = [&, k] {
                    piece(k * size, std::min(rows, (k + 1) * size));
                    finish();
                };
                job.failed = [&failed, &finish, k](std::exception_ptr) {
                    failed[k] = 1;
                    finish();
                };
                pool.submit(std::move(job));
            }
        } catch (const std::bad_alloc&) {
            // `queued` was not advanced for the piece that threw, so it still equals the number of
            // pieces submitted.
            failed[queued] = 1;  // this piece and those after it run below
        }
        std::unique_lock<std::mutex> guard(lock);
        // Pieces never queued will not call finish, so they are taken off here: with 10 of 16
        // queued, 6 go. If that reaches zero, the wait returns at once without a notification.
        pending -= pieces - queued;
        done.wait(guard, [&pending] { return pending == 0; });
    }
    for (size_t k = 0; k < pieces; ++k)
        if (failed[k]) piece(k * size, std::min(rows, (k + 1) * size));
}
