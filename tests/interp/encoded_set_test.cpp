// The training set encoded on several threads, against the encoding row by
// row: the same bits, warnings, stop and library memory.
#include "interp/train/encoded_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/read/parser.h"
#include "interp/test/voting.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/recording.h"

namespace {

// A script of `rows` training rows of two domain columns and one codomain
// column in 0 .. 10 (8 and 3 levels, 6 and 1 bits), with a value outside
// the range in each row that `outside` names.
std::string script_of(int rows, const std::vector<int>& outside) {
    std::string text = "function domain dimension = 2\nquantization = 8 8 3\ncoding = 6:2 6:2 1:1\n"
                       "smallest = 0 0 0\nlargest = 10 10 10\n";
    text += "training set size = " + std::to_string(rows) + "\ntraining set =";
    size_t next = 0;
    for (int r = 0; r < rows; ++r) {
        const bool out = next < outside.size() && outside[next] == r;
        if (out) ++next;
        char row[64];
        std::snprintf(row, sizeof row, " %d %d.5 %d", out ? (r % 2 ? -3 : 12) : r % 11, r % 7, r % 3 * 4);
        text += row;
    }
    return text + "\ntree size = 4\n";
}

bool read_script(const std::string& text) {
    reset_prog_record();
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    const int r = read_prog(f);
    std::fclose(f);
    return r == 0 && prog.script_error == 0;
}

std::vector<std::string> box_texts(const recording_backend& backend) {
    std::vector<std::string> texts;
    for (const recorded_call& box : backend.boxes()) texts.push_back(box.text);
    return texts;
}

// A backend that raises the stop at the `at`-th warning of a value outside its range.
struct stop_at_warning : recording_backend {
    int at = 0;
    mb_answer notice(platform_window owner, mb_kind kind, const char* text, const char* caption, mb_icon icon,
                     mb_buttons buttons) override {
        const mb_answer answer = recording_backend::notice(owner, kind, text, caption, icon, buttons);
        if (kind == mb_kind::range_warning && --at == 0) prog_stop_requested = 1;
        return answer;
    }
};

// The record released and the run's jobs put back at the end; `jobs`
// threads at most encode meanwhile.
struct encoded_set_scope {
    int kept_jobs = training_jobs();
    explicit encoded_set_scope(int jobs = 1) { set_training_jobs(jobs); }
    ~encoded_set_scope() {
        release_prog_record();
        prog_stop_requested = 0;
        set_training_jobs(kept_jobs);
    }
};

// The examples' bits and library memory's layout after encoding every row
// as before: each row's levels (with their warnings), its two joins, the
// joins' records given back.
void encode_row_by_row() {
    prog_record& p = prog;
    std::vector<bitvec*> vectors(static_cast<size_t>(p.column_count));
    for (int32_t r = 0; r < p.training_size; ++r) {
        for (int16_t c = 0; c < p.column_count; ++c)
            vectors[c] = &p.codes[c].vectors[value_level(p.training_values[c][r], p.codes[c])];
        bitvec* in = bitvec_join(p.domain_count, vectors.data());
        p.train_inputs[r] = *in;
        kelva_mem_free(in);
        bitvec* out = bitvec_join(p.codomain_count, vectors.data() + p.domain_count);
        p.train_outputs[r] = *out;
        kelva_mem_free(out);
    }
}

std::string examples_text() {
    std::string text;
    for (int32_t r = 0; r < prog.training_size; ++r)
        for (const bitvec* v : {&prog.train_inputs[r], &prog.train_outputs[r]}) {
            for (int16_t i = 0; v->bits && i < v->length; ++i) text += bitvec_get(i, v) ? '1' : '0';
            text += ' ';
        }
    return text;
}

}  // namespace

// Sets of one row, of less than a thread's share, and of several blocks of
// rows with values outside the range in the first and last rows and about a
// block's edge: the same examples and warnings as row by row, and library
// memory left as that leaves it.
TEST(EncodedSet, GivesTheBitsWarningsAndLibraryMemoryOfTheEncodingRowByRow) {
    struct set {
        int rows;
        std::vector<int> outside;
    };
    for (const int jobs : {1, 3, 8}) {
        for (const set& s : std::vector<set>{{1, {0}}, {1500, {3, 1499}}, {70000, {0, 5, 32767, 32768, 40000, 69999}}}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs");
            encoded_set_scope scope(jobs);
            recording_scope rec;
            ASSERT_TRUE(read_script(script_of(s.rows, s.outside)));
            rec.backend.calls.clear();
            ASSERT_EQ(check_prog(nullptr), 1);
            const std::vector<std::string> warnings = box_texts(rec.backend);
            const std::string layout = kelva_mem_layout();
            const std::string examples = examples_text();

            // Back to the state before the encoding, then row by row.
            for (int32_t r = 0; r < prog.training_size; ++r) {
                kelva_mem_free(prog.train_inputs[r].bits);
                kelva_mem_free(prog.train_outputs[r].bits);
            }
            rec.backend.calls.clear();
            encode_row_by_row();
            EXPECT_EQ(box_texts(rec.backend), warnings) << s.rows << " rows";
            EXPECT_EQ(warnings.size(), s.outside.size());
            EXPECT_TRUE(kelva_mem_layout() == layout) << s.rows << " rows";
            EXPECT_TRUE(examples_text() == examples) << s.rows << " rows";
        }
    }
}

// A stop raised as a row's warning shows ends the encoding before that
// row's joins: the rows before it are encoded, no later warning shows.
TEST(EncodedSet, AStopAtARowsWarningEndsBeforeItsJoins) {
    encoded_set_scope scope(8);
    stop_at_warning backend;
    backend.at = 2;
    platform_backend* previous = &platform_current();
    platform_install(&backend);
    ASSERT_TRUE(read_script(script_of(40000, {10, 33000, 39000})));
    EXPECT_EQ(check_prog(nullptr), 0);
    platform_install(previous);
    EXPECT_EQ(box_texts(backend), (std::vector<std::string>{"warning: argument out of range: 12\n",
                                                            "warning: argument out of range: 12\n"}));
    for (int32_t r : {0, 32767, 32768, 32999}) {
        EXPECT_EQ(prog.train_inputs[r].length, 12) << r;
        EXPECT_NE(prog.train_inputs[r].bits, nullptr) << r;
        EXPECT_NE(prog.train_outputs[r].bits, nullptr) << r;
    }
    bitvec* vectors[3];
    for (int16_t c = 0; c < 3; ++c) vectors[c] = &prog.codes[c].vectors[quiet_level(prog.training_values[c][32999], prog.codes[c])];
    bitvec* want = bitvec_join(2, vectors);
    EXPECT_TRUE(bitvec_same(want, &prog.train_inputs[32999]));
    bitvec_delete(want);
    for (int32_t r : {33000, 33001, 39999}) EXPECT_EQ(prog.train_inputs[r].bits, nullptr) << r;
}
