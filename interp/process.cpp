// Processing: codes, trees, the encoded training set, training, saving.
#include "interp/process.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "interp/outputs/column_record.h"
#include "interp/outputs/exact_numbers.h"
#include "interp/outputs/file_error.h"
#include "interp/hints.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/read/shown_bytes.h"
#include "interp/train/encoded_set.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/heap_shortage.h"
#include "platform/input_stream.h"
#include "platform/whole_file.h"

namespace {

constexpr const char* process_caption = "qz process_prog()";

void process_message(platform_window owner, const std::string& text) {
    platform_message_box(owner, text.c_str(), process_caption, mb_icon::exclamation, mb_buttons::ok);
}

// A zero-filled array of `count` entries of T, null for none; `compact` is
// the size of an entry in the compact layout that sets the limit.
template <typename T>
T* take_array(long count, long compact) {
    return static_cast<T*>(kelva_take_records(count, sizeof(T), compact));
}

// ------------------------------------------------------------ save files

// Whether a save file can be written, found out before any work without
// creating or emptying it; reported when it cannot.
bool save_file_writable(const std::string& name) {
    if (int error = whole_file_check(name.c_str())) {
        report_file_error(name.c_str(), error);
        return false;
    }
    return true;
}

// Makes the save file `name` ready in `staged`, whole, from what `write`
// puts on a stream (false when a write failed), to take its place later; a
// failure is reported with the file's name (a stop is not a failure). A
// stream in memory fails only for lack of memory: that is the end of the
// program where memory running out ends it.
template <typename Writer>
bool save_file_text(const std::string& name, Writer write, std::vector<whole_file_staged>& staged) {
    kelva_mem_purpose purpose("the save file '" + shown_bytes(name) + "'");
    memory_stream text;
    const bool written = text.stream() && write(text.stream());
    std::string_view whole;
    int error = text.text(whole);
    if (error == 0 && !written) error = ENOMEM;
    if (error == ENOMEM) platform_heap_short();
    if (error == 0) {
        staged.emplace_back();
        error = whole_file_stage(name.c_str(), whole, staged.back(), stop_requested).error;
    }
    if (error == 0) return true;
    if (stop_requested()) return false;
    report_file_error(name.c_str(), error);
    return false;
}

// A stream read by processing, closed on every way out.
struct read_stream {
    FILE* stream = nullptr;
    explicit read_stream(const std::string& name)
        : stream(input_stream_open(name.c_str(), stop_requested)) {}
    ~read_stream() {
        if (stream) std::fclose(stream);
    }
    read_stream(const read_stream&) = delete;
    read_stream& operator=(const read_stream&) = delete;
};

// ------------------------------------------------------- checks and steps

// Whether every column of a set of `size` rows has its values.
bool set_present(float* const* values, int32_t size) {
    if (size <= 0) return true;
    if (!values) return false;
    for (int16_t c = 0; c < prog.column_count; ++c)
        if (!values[c]) return false;
    return true;
}

// Checks that the script's sets can be read as their sizes say and that
// training has what it needs, before anything is made.
bool sets_usable(platform_window owner) {
    const prog_record& p = prog;
    if (p.training_size < 0) {
        process_message(owner, "training set size must not be negative\n");
        return false;
    }
    if (p.test_size < 0) {
        process_message(owner, "test set size must not be negative\n");
        return false;
    }
    if (!set_present(p.training_values, p.training_size)) {
        process_message(owner, "training set size given without a training set\n");
        return false;
    }
    if (!set_present(p.test_values, p.test_size)) {
        process_message(owner, "test set size given without a test set\n");
        return false;
    }
    if (p.max_epochs > 0 && p.training_size < 2) {
        process_message(owner, "training needs at least 2 training examples\n");
        return false;
    }
    return true;
}

// The range of column c from the data where the script gave none.
bool column_range(platform_window owner, int16_t c) {
    prog_record& p = prog;
    kelva_code& code = p.codes[c];
    if (!(p.largest_given && p.smallest_given) && p.training_size < 1) {
        process_message(owner, format_text("no training examples to take the range of column %d from\n", c + 1));
        return false;
    }
    const float* training = p.training_size > 0 ? p.training_values[c] : nullptr;
    // The test set widens the range unless the script takes it from the training set alone.
    const bool test_counts = p.test_size > 0 && !p.ranges_from_training;
    const float* test = test_counts ? p.test_values[c] : nullptr;
    const int test_rows = test_counts ? p.test_size : 0;
    if (!p.largest_given) {
        code.high = training[0];
        for (int32_t r = 1; r < p.training_size; ++r)
            if (training[r] > code.high) code.high = training[r];
        for (int32_t r = 0; r < test_rows; ++r)
            if (test[r] > code.high) code.high = test[r];
    }
    if (!p.smallest_given) {
        code.low = training[0];
        for (int32_t r = 1; r < p.training_size; ++r)
            if (training[r] < code.low) code.low = training[r];
        for (int32_t r = 0; r < test_rows; ++r)
            if (test[r] < code.low) code.low = test[r];
    }
    return true;
}

// What to do about a column whose range is empty.
void hint_empty_range(int16_t c) {
    const prog_record& p = prog;
    const kelva_code& code = p.codes[c];
    if (!p.largest_given && !p.smallest_given)
        hint_add(format_text("column %d has the value %g in every %srow; with \"ranges from training set\" it takes "
                             "the range %s to %s (the other columns' ranges then come from the training set "
                             "alone), else smallest and largest must give every column's range",
                             c + 1, static_cast<double>(code.low), p.ranges_from_training ? "training " : "",
                             float_text(code.low).c_str(),
                             float_text(std::max(code.low + 1.0f, std::nextafter(code.low, INFINITY))).c_str()));
    else if (p.largest_given != p.smallest_given)
        hint_add(format_text("column %d: the %s given, %g, is not %s the %s of its values, %g; give %s too", c + 1,
                             p.largest_given ? "largest" : "smallest",
                             static_cast<double>(p.largest_given ? code.high : code.low),
                             p.largest_given ? "above" : "below", p.largest_given ? "smallest" : "largest",
                             static_cast<double>(p.largest_given ? code.low : code.high),
                             p.largest_given ? "smallest" : "largest"));
}

// A column of one value in every training example, whose range comes from
// the training set alone, takes the range from its value to one unit above
// (the next float where one unit is too fine), with a note.
void constant_column_range(int16_t c) {
    prog_record& p = prog;
    kelva_code& code = p.codes[c];
    if (!p.ranges_from_training || p.largest_given || p.smallest_given || code.high != code.low) return;
    code.high = std::max(code.low + 1.0f, std::nextafter(code.low, INFINITY));
    results.notes.push_back(format_text("column %d has the value %s in every training row; it takes the range %s "
                                        "to %s",
                                        c + 1, float_text(code.low).c_str(), float_text(code.low).c_str(),
                                        float_text(code.high).c_str()));
}

bool make_codes(platform_window owner) {
    prog_record& p = prog;
    if (p.code_load_file) {
        read_stream in(*p.code_load_file);
        if (!in.stream) {
            if (prog_stop_requested) return false;
            report_open_error(p.code_load_file->c_str());
            return false;
        }
        for (int16_t c = 0; c < p.column_count; ++c)
            if (!kelva_read_code(in.stream, &p.codes[c])) {
                process_message(owner, format_text("too few codings in file '%s'\n", shown_bytes(*p.code_load_file).c_str()));
                return false;
            }
        return true;
    }
    for (int16_t c = 0; c < p.column_count; ++c) {
        if (!column_range(owner, c)) return false;
        kelva_code& code = p.codes[c];
        if (!(code.high > code.low)) constant_column_range(c);
        if (!(code.high > code.low)) {
            process_message(owner, format_text("largest value must be greater than smallest value, column %d\n", c + 1));
            hint_empty_range(c);
            return false;
        }
        if (kelva_random_walk(&code, code.low, code.high, code.vector_count, code.width, p.coding_distances[c]) != 0) {
            process_message(owner, format_text("random walk failed for dimension %d\n", c + 1));
            p.failed_walk_column = static_cast<int16_t>(c + 1);
            hint_add(format_text("column %d: %d levels may be more than a code of width %d and distance %d can tell "
                                 "apart; give fewer levels or a wider code",
                                 c + 1, code.vector_count, code.width, p.coding_distances[c]));
            return false;
        }
    }
    return true;
}

bool count_bits(platform_window owner) {
    prog_record& p = prog;
    long input = 0, output = 0;
    for (int16_t c = 0; c < p.column_count; ++c) (c < p.domain_count ? input : output) += p.codes[c].width;
    if (input > INT16_MAX || output > INT16_MAX) {
        process_message(owner, format_text("the codes of the %s columns have more than %d bits\n",
                                           input > INT16_MAX ? "domain" : "codomain", INT16_MAX));
        return false;
    }
    p.input_bits = static_cast<int16_t>(input);
    p.output_bits = static_cast<int16_t>(output);
    return true;
}

// The first bit index of a tree's leaves (in postfix order) that no input
// vector of `input_bits` bits serves, if any: testing would read past the
// vector.
std::optional<int16_t> bit_outside(const kelva_node* root, int16_t input_bits) {
    std::optional<int16_t> outside;
    for_each_node_preorder(root, [&](const kelva_node* node) {
        if (node->kind != LEAF || (node->bit_index >= 0 && node->bit_index < input_bits)) return true;
        outside = node->bit_index;
        return false;
    });
    return outside;
}

// The record's table of trees, a row of vote_count for each output bit.
// Each row, and the column of rows, is one piece: a shortage there is told
// by that piece's limit, not by what all of library memory holds of trees.
void take_tree_arrays() {
    prog_record& p = prog;
    kelva_mem_purpose purpose(format_text("the table of %d trees for each of %d output bits", p.vote_count, p.output_bits));
    p.trees = take_array<kelva_node**>(p.output_bits, kelva_compact_reference);
    for (int16_t i = 0; i < p.output_bits; ++i) p.trees[i] = take_array<kelva_node*>(p.vote_count, kelva_compact_reference);
}

// Trees vote by vote and, within a vote, output bit by output bit.
bool make_trees(platform_window owner) {
    prog_record& p = prog;
    if (p.tree_load_file) {
        const std::string& name = *p.tree_load_file;
        read_stream in(name);
        if (!in.stream) {
            if (prog_stop_requested) return false;
            report_open_error(name.c_str());
            return false;
        }
        return for_each_tree(p, tree_order::file, [&](int16_t, int16_t, kelva_node*& place) {
            kelva_node* tree = kelva_read(in.stream);
            if (!tree) {
                process_message(owner, format_text("too few trees in file '%s'\n", shown_bytes(name).c_str()));
                return false;
            }
            place = tree;
            if (std::optional<int16_t> bit = bit_outside(tree, p.input_bits)) {
                if (*bit < 0)
                    process_message(owner, format_text("a tree in file '%s' reads a negative bit index\n", shown_bytes(name).c_str()));
                else
                    process_message(owner, format_text("a tree in file '%s' reads bit %d, past the %d input bits\n",
                                                       shown_bytes(name).c_str(), *bit, p.input_bits));
                return false;
            }
            return true;
        });
    }
    for_each_tree(p, tree_order::file,
                  [&](int16_t, int16_t, kelva_node*& tree) { tree = kelva_make_tree(p.input_bits, p.tree_size); });
    return true;
}

// The first checks: the script says where codes and trees come from, has
// columns, and its sets can be read as their sizes say.
bool script_complete(platform_window owner) {
    const prog_record& p = prog;
    if (p.tree_size <= 0 && !p.tree_load_file) {
        process_message(owner, "either tree size or tree load file must be specified\n");
        return false;
    }
    if (!p.code_load_file && !(p.coding_given && p.quantization_given)) {
        process_message(owner, "either coding+quantization or code load file must be specified.\n");
        return false;
    }
    if (p.column_count <= 0 || !p.codes || !p.coding_distances) {
        process_message(owner, "the script defines no columns\n");
        return false;
    }
    // The levels of a wider code are one piece of library memory; more than
    // it holds are refused before any memory is asked (the width-1 codes
    // have two levels whatever is given).
    constexpr long most_levels = kelva_mem_heap_size / kelva_compact_vector_record;
    for (int16_t c = 0; !p.code_load_file && c < p.column_count; ++c)
        if (p.codes[c].width > 1 && p.codes[c].vector_count > most_levels) {
            process_message(owner, format_text("too many quantization levels for a code: at most %ld levels, column %d\n",
                                               most_levels, c + 1));
            return false;
        }
    return sets_usable(owner);
}

// What making the trees asks of library memory: for new trees their nodes,
// against about what all of library memory holds of them.
kelva_mem_purpose trees_purpose() {
    const prog_record& p = prog;
    const long trees = static_cast<long>(p.output_bits) * p.vote_count;
    if (p.tree_load_file) return kelva_mem_purpose(format_text("the %ld trees of '%s'", trees, p.tree_load_file->c_str()));
    const long nodes = trees * (2L * p.tree_size - 1);
    // A tree of n leaves has n - 1 inner nodes: a node takes the mean of the two sizes.
    const long held = 2 * kelva_mem_capacity(kelva_leaf_size + sizeof(kelva_node));
    return kelva_mem_purpose(format_text("%ld trees of %d leaves (%ld tree nodes)", trees, p.tree_size, nodes),
                             format_text("%s hold about %ld tree nodes", kelva_mem_extent().c_str(), held));
}

// Everything before training, under the wait cursor: the example arrays,
// the codes, the bit counts, the trees and the encoded training set. Each
// step names what it makes, for the note when library memory runs out.
bool prepare_training(platform_window owner) {
    prog_record& p = prog;
    platform_wait_cursor cursor;
    {
        // Not bound by a piece: the examples of a set of any size.
        kelva_mem_purpose purpose("the arrays of " + std::to_string(p.training_size) + " training examples");
        const size_t count = p.training_size > 0 ? static_cast<size_t>(p.training_size) : 0;
        p.train_inputs = static_cast<bitvec*>(kelva_take_array(count, sizeof(bitvec)));
        p.train_outputs = static_cast<bitvec*>(kelva_take_array(count, sizeof(bitvec)));
    }
    {
        kelva_mem_purpose purpose("the codes of " + std::to_string(p.column_count) + " columns");
        if (!make_codes(owner)) return false;
    }
    if (!count_bits(owner)) return false;

    {
        kelva_mem_purpose purpose = trees_purpose();
        take_tree_arrays();
        if (prog_stop_requested) return false;
        if (!make_trees(owner)) return false;
    }
    if (prog_stop_requested) return false;
    kelva_mem_purpose purpose(format_text("the encoded training set (%d examples of %d + %d bits)", p.training_size,
                                          p.input_bits, p.output_bits));
    return encode_training_set();
}

// Processing, with the save files staged in `staged_saves`.
int16_t process_saving(platform_window owner, std::vector<whole_file_staged>& staged_saves) {
    prog_record& p = prog;
    if (!script_complete(owner)) return 0;
    if (!save_files_writable()) return 0;
    if (!prepare_training(owner)) return 0;

    if (p.max_epochs > 0) {
        kelva_mem_purpose purpose(format_text("the training of %ld trees",
                                              static_cast<long>(p.output_bits) * p.vote_count));
        if (!train_all_trees()) return 0;
    }
    if (prog_stop_requested) return 0;

    if (p.tree_save_file) {
        if (p.save_folded) {
            fold_all_trees();
            p.trees_folded = 1;
        }
        bool saved = save_file_text(*p.tree_save_file, [&](FILE* out) {
            bool written = true;
            for_each_tree(p, tree_order::file, [&](int16_t, int16_t, const kelva_node* tree) {
                if (written && kelva_write(out, tree) != 0) written = false;
            });
            return written;
        }, staged_saves);
        if (!saved) return 0;
    }
    if (prog_stop_requested) return 0;

    if (p.code_save_file) {
        bool saved = save_file_text(*p.code_save_file, [&](FILE* out) {
            for (int16_t c = 0; c < p.column_count; ++c)
                if (kelva_write_code(out, &p.codes[c]) != 0) return false;
            return std::fputs(column_record_text(column_record_of_run()).c_str(), out) >= 0;
        }, staged_saves);
        if (!saved) return 0;
    }
    return 1;
}

}  // namespace

int16_t process_codes_and_trees(platform_window owner) {
    prog_record& p = prog;
    if (p.column_count <= 0 || !p.codes || !p.coding_distances) {
        process_message(owner, "the script defines no columns\n");
        return 0;
    }
    platform_wait_cursor cursor;
    if (!make_codes(owner)) return 0;
    if (!count_bits(owner)) return 0;
    take_tree_arrays();
    return make_trees(owner) ? 1 : 0;
}

int16_t process_prog(platform_window owner) {
    std::vector<whole_file_staged> staged;
    if (!process_saving(owner, staged)) return 0;
    // The save files take their places as a run's files do.
    std::vector<whole_file_staged*> files;
    for (whole_file_staged& save : staged) files.push_back(&save);
    whole_file_sequence_result put = whole_file_commit_all(files, stop_requested);
    if (put.failed == files.size()) return 1;
    if (!stop_requested()) report_file_error(files[put.failed]->path().c_str(), put.result.error);
    return 0;
}

int16_t process_prog_staged(platform_window owner, std::vector<whole_file_staged>& staged_saves) {
    return process_saving(owner, staged_saves);
}

bool save_files_writable() {
    const prog_record& p = prog;
    if (p.tree_save_file && !save_file_writable(*p.tree_save_file)) return false;
    return !(p.code_save_file && !save_file_writable(*p.code_save_file));
}

int16_t check_prog(platform_window owner) {
    if (!script_complete(owner)) return 0;
    if (!save_files_writable()) return 0;
    return prepare_training(owner) ? 1 : 0;
}
