// A hand-written recursive-descent parser of the script grammar:
//
//   script    := function-section tree-section end | tree-section function-section end
//   function-section := "function" "domain" "dimension" "=" integer
//                       [ "codomain" "dimension" "=" integer ] function-statement+
//   tree-section := "tree" tree-statement+
//
// The grammar is flat (lists are loops, statements do not nest), so the
// recursion never goes deeper than a statement: there is no parser stack to
// overflow.
#include "interp/parser.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "interp/data_file.h"
#include "interp/lexer.h"
#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "platform/platform.h"

namespace {

constexpr size_t largest_piece = kelva_mem_largest_piece;

// Reading ends; parse_script gives 1.
struct parse_stop {};

// Parser state.
int element_index = 0;  // next element of the list; while a set is read, the row
int column_index = 0;   // while a set is read, the column of the next value
int set_rows = 0;       // rows of the set being read

int16_t lookahead = token_end;
bool have_lookahead = false;

// Rows the value arrays of each set hold; -1 while the set was not given.
int training_rows_held = -1;
int test_rows_held = -1;

// Counters saturate rather than wrap, so that a very long list can never
// turn into a negative index.
void count_up(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// ------------------------------------------------------------- messages

void warning(const std::string& text) { show_script_message(text); }

void error(const std::string& text) {
    show_script_message(text);
    prog.script_error = 1;
}

[[noreturn]] void fatal(const std::string& text) {
    show_script_message(text);
    throw parse_stop{};
}

[[noreturn]] void syntax_error() {
    report_parse_error("parse error");
    throw parse_stop{};
}

// ------------------------------------------------------------- tokens

// The lookahead token, fetched when first needed. A lexical error has shown
// its message already and stops reading at once.
int16_t peek() {
    if (!have_lookahead) {
        lookahead = next_script_token();
        have_lookahead = true;
        if (lookahead == token_lexical_error) throw parse_stop{};
    }
    return lookahead;
}

// Consumes the lookahead token; its value stays in token_value until the
// next one is fetched.
void advance() { have_lookahead = false; }

void expect(int16_t code) {
    if (peek() != code) syntax_error();
    advance();
}

int16_t expect_integer() {
    expect(token_integer);
    return token_value.integer;
}

std::string expect_string() {
    expect(token_string);
    return token_value.string;
}

bool is_number(int16_t code) { return code == token_integer || code == token_real; }

float number_value(int16_t code) {
    return code == token_integer ? static_cast<float>(token_value.integer) : token_value.real;
}

// ------------------------------------------------------------- header

void header_domain(int16_t n) {
    prog.domain_count = n;
    if (n < 1) fatal(format_text("number of domain dimensions must be at least 1, line %d.\n", script_line));
}

void header_codomain(int16_t n) {
    prog.codomain_count = n;
    if (n < 1)
        fatal(format_text("number of codomain dimensions must be at least 1, line %d.\n", script_line));
}

// Compact sizes of the per-column entries, which set how many columns fit.
constexpr long compact_code = 20;
constexpr long compact_distance = 2;

template <typename T>
T* take_column_array(int columns, long compact) {
    return static_cast<T*>(kelva_take_records(columns, sizeof(T), compact));
}

// The column count and the per-column arrays, before the first function
// statement. Columns beyond what library memory holds end the program as
// exhausted memory does, before the count is stored.
void header_columns() {
    int columns = prog.domain_count + prog.codomain_count;
    prog.training_values = take_column_array<float*>(columns, kelva_compact_reference);
    prog.test_values = take_column_array<float*>(columns, kelva_compact_reference);
    prog.coding_distances = take_column_array<int16_t>(columns, compact_distance);
    prog.codes = take_column_array<kelva_code>(columns, compact_code);
    prog.set_arrays = take_column_array<float*>(columns, kelva_compact_reference);
    prog.column_count = static_cast<int16_t>(columns);
}

// ------------------------------------------------------------- lists

// The check at the end of a column list (quantization, coding, largest,
// smallest), with the line of the token after the list.
void column_list_end(const char* list) {
    if (element_index > prog.column_count)
        error(format_text("too many elements in %s list on line %d.\n", list, script_line));
    if (element_index < prog.column_count)
        error(format_text("too few elements in %s list on line %d.\n", list, script_line));
}

// "..." after the last element of a column list gives that element to every
// remaining column: copy(from, to) copies column `from` into the columns
// from `to` on. The element was checked where it stood; its copies are not
// checked again. The list ends at "...", and its check comes after.
template <typename Copy>
void repeat_last(Copy copy) {
    if (peek() != token_repeat) return;
    advance();
    if (element_index <= prog.column_count) {
        copy(element_index - 1, element_index);
        element_index = prog.column_count;
    }
    peek();  // the check at the end of the list names the line of the token after it
}

void code_file_warning(const char* statement) {
    if (prog.code_load_file)
        warning(format_text("warning: coding(s) will be read from file '%s',\n\t%s statement ignored, line %d.\n",
                            prog.code_load_file->c_str(), statement, script_line));
}

void quantization_statement() {
    expect(token_equals);
    element_index = 0;
    prog.quantization_given = 1;
    code_file_warning("quantization");
    if (peek() != token_integer) syntax_error();
    while (peek() == token_integer) {
        advance();
        int16_t n = token_value.integer;
        if (element_index < prog.column_count) {
            prog.codes[element_index].vector_count = n;
            if (n < 2) error(format_text("must have at least 2 quantization levels, column %d.\n", element_index + 1));
        }
        count_up(element_index);
    }
    repeat_last([](int from, int to) {
        for (int c = to; c < prog.column_count; ++c) prog.codes[c].vector_count = prog.codes[from].vector_count;
    });
    column_list_end("quantization");
}

void coding_statement() {
    expect(token_equals);
    element_index = 0;
    prog.coding_given = 1;
    code_file_warning("coding");
    if (peek() != token_integer) syntax_error();
    while (peek() == token_integer) {
        advance();
        int16_t width = token_value.integer;
        expect(token_colon);
        int16_t distance = expect_integer();
        if (element_index < prog.column_count) {
            prog.codes[element_index].width = width;
            prog.coding_distances[element_index] = distance;
            int column = element_index + 1;
            if (width < 1) error(format_text("coding width must be at least 1, column %d.\n", column));
            if (distance < 1) error(format_text("coding distance must be at least 1, column %d.\n", column));
            if (distance > width)
                error(format_text("coding distance must not be greater than coding width, column %d.\n", column));
        }
        count_up(element_index);
    }
    repeat_last([](int from, int to) {
        for (int c = to; c < prog.column_count; ++c) {
            prog.codes[c].width = prog.codes[from].width;
            prog.coding_distances[c] = prog.coding_distances[from];
        }
    });
    column_list_end("coding");
}

// largest / smallest: one value per column into the codes' high or low.
void range_statement(int16_t prog_record::*given, float kelva_code::*bound, const char* list) {
    expect(token_equals);
    element_index = 0;
    prog.*given = 1;
    if (!is_number(peek())) syntax_error();
    while (is_number(peek())) {
        float x = number_value(peek());
        advance();
        if (element_index < prog.column_count) prog.codes[element_index].*bound = x;
        count_up(element_index);
    }
    repeat_last([bound](int from, int to) {
        for (int c = to; c < prog.column_count; ++c) prog.codes[c].*bound = prog.codes[from].*bound;
    });
    column_list_end(list);
}

// ------------------------------------------------------------- example sets

// The file a set was last read from; none while its values came from the script.
std::optional<std::string> training_file;
std::optional<std::string> test_file;

struct example_set {
    const char* name;  // "training" or "test"
    int16_t prog_record::*size;
    int16_t prog_record::*size_given;
    float** prog_record::*values;
    int* rows_held;
    std::optional<std::string>* file;
};

const example_set training_set{"training", &prog_record::training_size, &prog_record::training_size_given,
                               &prog_record::training_values, &training_rows_held, &training_file};
const example_set test_set{"test", &prog_record::test_size, &prog_record::test_size_given,
                           &prog_record::test_values, &test_rows_held, &test_file};

// Gives back the value arrays of a set whose statement did not complete.
void release_pending_set() {
    if (!prog.set_arrays) return;
    for (int c = 0; c < prog.column_count; ++c) {
        if (prog.set_arrays[c]) kelva_mem_free(prog.set_arrays[c]);
        prog.set_arrays[c] = nullptr;
    }
}

// At "set" "=": one zero-filled array of set_rows reals per column. A size
// of 0 or less takes no arrays (every value is then an extra one). A set
// that library memory cannot hold ends the program as exhausted memory
// does (one column's array is at most one piece).
void set_start(const example_set& set) {
    if (!(prog.*set.size_given)) fatal(format_text("%s set defined before size.\n", set.name));
    element_index = 0;
    column_index = 0;
    set_rows = prog.*set.size;
    if (set_rows <= 0) return;
    size_t bytes = static_cast<size_t>(set_rows) * sizeof(float);
    if (bytes > largest_piece) {
        kelva_mem_refused(format_text("a set of %d rows: a column takes %zu bytes, where one piece holds at most %zu",
                                      set_rows, bytes, largest_piece));
        kelva_out_of_memory();
    }
    for (int c = 0; c < prog.column_count; ++c)
        prog.set_arrays[c] = static_cast<float*>(kelva_mem_take(static_cast<uint16_t>(bytes)));
}

void set_value(float x) {
    if (element_index < set_rows) prog.set_arrays[column_index][element_index] = x;
    if (++column_index == prog.column_count) {
        column_index = 0;
        count_up(element_index);
    }
}

// The end of the list: the checks, then the arrays pass to the record,
// replacing (and giving back) those of an earlier statement of the same set.
void set_end(const example_set& set) {
    int16_t size = prog.*set.size;
    if (element_index < size)
        error(format_text("too few elements in %s set.\n", set.name));
    else if (element_index > size || column_index != 0)
        warning(format_text("warning: extra elements in %s set ignored.\n", set.name));
    float** values = prog.*set.values;
    for (int c = 0; c < prog.column_count; ++c) {
        if (values[c]) kelva_mem_free(values[c]);
        values[c] = prog.set_arrays[c];
        prog.set_arrays[c] = nullptr;
    }
    *set.rows_held = std::max(set_rows, 0);
}

// A size and the rows of the file the set came from must agree.
void check_file_rows(const example_set& set, int size, size_t rows) {
    if (static_cast<size_t>(size) == rows && size >= 0) return;
    fatal(format_text("%s set size is %d, but '%s' holds %zu row%s, line %d.\n", set.name, size,
                      set.file->value_or("").c_str(), rows, rows == 1 ? "" : "s", script_line));
}

// "set" "from" string: the rows of a data file, one value per column. A
// file that does not open or holds a bad row stops reading, with the
// reader's caption; so does a size given before that disagrees. The set
// then has as many rows as the file, and passes to the record as a set
// written in the script does.
void file_set_statement(const example_set& set) {
    std::string name = expect_string();
    data_table table;
    std::string message;
    if (read_data_file(name, prog.column_count, table, message) != data_read_status::ok) fatal(message);
    *set.file = name;
    prog.set_files.emplace_back(std::string("the ") + set.name + " set", name);
    if (prog.*set.size_given) check_file_rows(set, prog.*set.size, table.rows);
    // The limit of a set written in the script: one column's array is one piece.
    if (table.rows * sizeof(float) > largest_piece) {
        kelva_mem_refused(format_text("a set of %zu rows: a column takes %zu bytes, where one piece holds at most %zu",
                                      static_cast<size_t>(table.rows), table.rows * sizeof(float), largest_piece));
        kelva_out_of_memory();
    }
    prog.*set.size = static_cast<int16_t>(table.rows);
    prog.*set.size_given = 1;
    set_start(set);
    for (float x : table.values) set_value(x);
    set_end(set);
}

void set_statement(const example_set& set) {
    expect(token_set);
    if (peek() == token_size) {
        advance();
        expect(token_equals);
        prog.*set.size = expect_integer();
        prog.*set.size_given = 1;
        if (*set.file) check_file_rows(set, prog.*set.size, static_cast<size_t>(*set.rows_held));
        return;
    }
    if (peek() == token_from) {
        advance();
        file_set_statement(set);
        return;
    }
    expect(token_equals);
    set.file->reset();
    set_start(set);
    if (!is_number(peek())) syntax_error();
    while (is_number(peek())) {
        float x = number_value(peek());
        advance();
        set_value(x);
    }
    set_end(set);
}

// After the whole script: processing and testing read `size` rows of every
// column, so a size that outgrew the set given before it would make them
// read outside the arrays. (A size without any set is processing's to
// report.)
void check_set_rows(const example_set& set) {
    if (*set.rows_held < 0 || prog.*set.size <= *set.rows_held) return;
    error(format_text("%s set size changed after %s set.\n", set.name, set.name));
}

// ------------------------------------------------------------- function section

bool starts_function_statement(int16_t code) {
    switch (code) {
    case token_quantization:
    case token_coding:
    case token_save:
    case token_load:
    case token_training:
    case token_test:
    case token_largest:
    case token_smallest:
        return true;
    default:
        return false;
    }
}

void function_statement() {
    int16_t code = peek();
    advance();
    switch (code) {
    case token_quantization:
        quantization_statement();
        break;
    case token_coding:
        coding_statement();
        break;
    case token_save:
        expect(token_coding);
        expect(token_to);
        prog.code_save_file = expect_string();
        break;
    case token_load:
        expect(token_coding);
        expect(token_from);
        prog.code_load_file = expect_string();
        if (prog.coding_given || prog.quantization_given)
            warning(format_text("warning: coding(s) will be read from file '%s',\n\t"
                                "coding and quantization statements ignored.\n",
                                prog.code_load_file->c_str()));
        break;
    case token_training:
        set_statement(training_set);
        break;
    case token_test:
        set_statement(test_set);
        break;
    case token_largest:
        range_statement(&prog_record::largest_given, &kelva_code::high, "largest");
        break;
    default:  // token_smallest
        range_statement(&prog_record::smallest_given, &kelva_code::low, "smallest");
        break;
    }
}

void function_section() {
    expect(token_function);
    expect(token_domain);
    expect(token_dimension);
    expect(token_equals);
    header_domain(expect_integer());
    if (peek() == token_codomain) {
        advance();
        expect(token_dimension);
        expect(token_equals);
        header_codomain(expect_integer());
    } else {
        prog.codomain_count = 1;
    }
    header_columns();
    if (!starts_function_statement(peek())) syntax_error();
    while (starts_function_statement(peek())) function_statement();
}

// ------------------------------------------------------------- tree section

void tree_size_statement(int16_t n) {
    if (prog.tree_load_file) {
        warning(format_text("warning: tree(s) will be read from file '%s',\n\ttree size statement ignored, line %d.\n",
                            prog.tree_load_file->c_str(), script_line));
    } else if (n >= 1) {
        prog.tree_size = n;
    } else {
        show_script_message(format_text("qz: tree size too small, line %d.\n", script_line));
        // Raised by one; it stays non-zero however many times it is raised.
        if (prog.script_error < INT16_MAX) prog.script_error = static_cast<int16_t>(prog.script_error + 1);
    }
}

void load_tree_statement(std::string name) {
    prog.tree_load_file = std::move(name);
    if (prog.tree_size > 0)
        warning(format_text("qz: warning: tree(s) will be read from file '%s',\n\ttree size statement ignored, line %d.\n",
                            prog.tree_load_file->c_str(), script_line));
}

void vote_statement(int16_t n) {
    if (n % 2 != 1) fatal(format_text("vote number must be odd, line %d.\n", script_line));
    prog.vote_count = n;
}

bool starts_tree_statement(int16_t code) {
    switch (code) {
    case token_size:
    case token_save:
    case token_load:
    case token_min:
    case token_max:
    case token_vote:
        return true;
    default:
        return false;
    }
}

void tree_statement() {
    int16_t code = peek();
    advance();
    switch (code) {
    case token_size:
        expect(token_equals);
        tree_size_statement(expect_integer());
        break;
    case token_save:
        if (peek() == token_folded) {
            advance();
            expect(token_tree);
            expect(token_to);
            prog.tree_save_file = expect_string();
            prog.save_folded = 1;
        } else {
            expect(token_tree);
            expect(token_to);
            prog.tree_save_file = expect_string();
            prog.save_folded = 0;
        }
        break;
    case token_load:
        expect(token_tree);
        expect(token_from);
        load_tree_statement(expect_string());
        break;
    case token_min:
        expect(token_correct);
        expect(token_equals);
        prog.min_correct = expect_integer();
        break;
    case token_max:
        expect(token_epochs);
        expect(token_equals);
        prog.max_epochs = expect_integer();
        break;
    default:  // token_vote
        expect(token_equals);
        vote_statement(expect_integer());
        break;
    }
}

void tree_section() {
    expect(token_tree);
    if (!starts_tree_statement(peek())) syntax_error();
    while (starts_tree_statement(peek())) tree_statement();
}

// ------------------------------------------------------------- script

void script() {
    if (peek() == token_function) {
        function_section();
        if (peek() != token_tree) syntax_error();
        tree_section();
    } else if (peek() == token_tree) {
        tree_section();
        if (peek() != token_function) syntax_error();
        function_section();
    } else {
        syntax_error();
    }
    if (peek() != token_end) syntax_error();
}

}  // namespace

void report_parse_error(const char* text) {
    show_script_message(format_text("%s, line %d.\n", text, script_line));
    prog.script_error = 1;
}

int parse_script() {
    element_index = 0;
    column_index = 0;
    set_rows = 0;
    have_lookahead = false;
    training_rows_held = -1;
    test_rows_held = -1;
    training_file.reset();
    test_file.reset();
    try {
        script();
        check_set_rows(training_set);
        check_set_rows(test_set);
        return 0;
    } catch (const parse_stop&) {
        release_pending_set();
        return 1;
    }
}

int read_prog(FILE* stream) {
    script_stream = stream;
    script_line = 1;
    fetch_first_char = 1;
    lexer_state = lexer_start;
    return parse_script() != 0 ? 1 : 0;
}
