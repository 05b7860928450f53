// Levels of many rows on the jobs: the same levels and votes as
// predict_row for trees of every kind and size, and every row's piece run
// once whatever the threads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "interp/predict/predicted_levels.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/run.h"
#include "interp/train/training_pool.h"
#include "interp/test/voting.h"
#include "platform/recording.h"
#include "tests/support/test_files.h"

namespace {

// A random tree in the tree file's postfix form over bits 0 .. bits - 1,
// of every kind, with complemented leaves.
std::string random_tree(std::mt19937& draw, int bits, int depth) {
    if (depth == 0 || draw() % 4 == 0) return (draw() % 2 ? "!" : "") + std::to_string(draw() % bits);
    const std::string left = random_tree(draw, bits, depth - 1), right = random_tree(draw, bits, depth - 1);
    return left + " " + right + " " + "&|LR"[draw() % 4];
}

// A code of `levels` distinct random vectors of `width` bits.
std::string random_code(std::mt19937& draw, int levels, int width, const std::string& range) {
    std::string text = "vectors=" + std::to_string(levels) + ", width=" + std::to_string(width) + ", range=" + range + "\n";
    std::vector<std::string> seen;
    while (static_cast<int>(seen.size()) < levels) {
        std::string v;
        for (int b = 0; b < width; ++b) v += draw() % 2 ? '1' : '0';
        if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
        seen.push_back(v);
        text += v + "\n";
    }
    return text;
}

class PredictedLevels : public ::testing::Test {
protected:
    temp_dir dir;
    recording_scope rec;

    // Two domain columns of 6 levels and 5 bits, two codomain columns of
    // 5 levels and 4 bits and of 3 levels and 3 bits, vote 3; one tree a
    // chain of 40,000 leaves (past what a fast tree in library memory
    // holds).
    bool load() {
        std::mt19937 draw(11);
        write_file(dir.file("codes"), random_code(draw, 6, 5, "0,5") + random_code(draw, 6, 5, "0,5") +
                                          random_code(draw, 5, 4, "0,4") + random_code(draw, 3, 3, "0,2"));
        std::string trees, chain = "0";
        for (int i = 1; i < 40000; ++i) chain += " " + std::to_string(i % 10) + (i % 3 ? " &" : " |");
        for (int t = 0; t < 7 * 3; ++t) {
            trees += (t == 4 ? chain : random_tree(draw, 10, 2 + t % 9)) + " ;\n";
        }
        write_file(dir.file("trees"), trees);
        write_file(dir.file("model.qz"), "function domain dimension = 2\n  codomain dimension = 2\n"
                                         "  load coding from \"" + dir.file("codes") + "\"\ntree\n  vote = 3\n"
                                         "  load tree from \"" + dir.file("trees") + "\"\n");
        reset_prog_record();
        const bool ok = read_script_file(dir.file("model.qz").c_str()) == 0 && prog.script_error == 0 &&
                        process_codes_and_trees(nullptr) == 1;
        for (const recorded_call& box : rec.backend.boxes()) ADD_FAILURE() << box.text;
        return ok;
    }
    void TearDown() override { release_prog_record(); }
};

TEST_F(PredictedLevels, EveryRowGetsTheLevelsAndVotesOfPredictRow) {
    for (bool folded : {false, true}) {
        SCOPED_TRACE(folded ? "folded" : "as read");
        ASSERT_TRUE(load());
        if (folded) fold_all_trees();
        ASSERT_TRUE(row_predictor::fits());
        // Every pair of levels, in an order that mixes them, over more rows
        // than one block.
        std::vector<int16_t> domain;
        std::mt19937 draw(5);
        for (int r = 0; r < 700; ++r) {
            domain.push_back(static_cast<int16_t>(r < 36 ? r / 6 : draw() % 6));
            domain.push_back(static_cast<int16_t>(r < 36 ? r % 6 : draw() % 6));
        }
        const size_t rows = domain.size() / 2;
        std::vector<int16_t> levels(rows * 2), votes(rows * 7);
        const row_predictor predictor;
        predictor.predict(domain.data(), 0, rows, levels.data(), votes.data());
        codomain_outputs outputs;
        for (size_t r = 0; r < rows; ++r) {
            std::vector<int16_t> expected_votes;
            const std::vector<int16_t> expected = predict_row(domain.data() + 2 * r, outputs, &expected_votes);
            ASSERT_EQ(std::vector<int16_t>(levels.begin() + 2 * r, levels.begin() + 2 * r + 2), expected) << r;
            ASSERT_EQ(std::vector<int16_t>(votes.begin() + 7 * r, votes.begin() + 7 * r + 7), expected_votes) << r;
        }
        // A part of the rows writes those rows alone.
        std::vector<int16_t> part(rows * 2, -1);
        predictor.predict(domain.data(), 300, 301, part.data(), nullptr);
        EXPECT_EQ(part[600], levels[600]);
        EXPECT_EQ(part[601], levels[601]);
        EXPECT_EQ(part[599], -1);
        EXPECT_EQ(part[602], -1);
        release_prog_record();
    }
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST(ForRowPieces, EveryRowIsInOnePieceForAnyJobsAndThreadsThatDoNotStart) {
    static bool threads_fail;
    training_pool::before_thread_start = [] {
        if (threads_fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (bool fail : {false, true})
        for (size_t rows : {0, 1, 255, 257, 10000})
            for (int jobs : {1, 2, 8}) {
                SCOPED_TRACE(std::to_string(rows) + " rows, jobs " + std::to_string(jobs) + (fail ? ", no threads" : ""));
                threads_fail = fail;
                std::vector<std::atomic<int>> seen(rows);
                for_row_pieces(rows, jobs, [&seen](size_t first, size_t last) {
                    for (size_t r = first; r < last; ++r) ++seen[r];
                });
                size_t once = 0;
                for (const std::atomic<int>& s : seen) once += s == 1 ? 1 : 0;
                EXPECT_EQ(once, rows);
            }
    training_pool::before_thread_start = nullptr;
}

}  // namespace
