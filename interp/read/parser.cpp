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
#include "interp/read/parser.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interp/read/data_file.h"
#include "interp/read/data_file_record.h"
#include "interp/hints.h"
#include "interp/read/lexer.h"
#include "interp/prog_record.h"
#include "interp/read/shown_bytes.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/platform.h"

namespace {

// Reading ends; parse_script gives 1.
struct parse_stop {};

struct example_set;

struct coding_pair {
    int16_t width;
    int16_t distance;
};

// One read of a script: the reader it takes its tokens from, where it
// stands in a list or a set, and each statement's action on `prog`.
class script_parser {
public:
    explicit script_parser(script_reader& reader) : reader(reader) {}

    // The whole script, then the checks after it: 0 when accepted, 1 when
    // reading stopped.
    int parse();
    // "<text>, line <script_line>.\n" in the reader's box; sets script_error.
    void report_parse_error(const char* text);

    // Rows the value arrays of each set hold; -1 while the set was not given.
    int training_rows_held = -1;
    int test_rows_held = -1;

private:
    script_reader& reader;

    int element_index = 0;  // next element of the list; while a set is read, the row
    int column_index = 0;   // while a set is read, the column of the next value
    int set_rows = 0;       // rows of the set being read

    int16_t lookahead = token_end;
    bool have_lookahead = false;
    std::string consumed_text;  // the text of the token consumed last, for hints
        void warning(const std::string& text);
    void error(const std::string& text);
    [[noreturn]] void fatal(const std::string& text);
    [[noreturn]] void syntax_error(const std::string& expected);

    int16_t peek();
    void advance();
    void expect(int16_t code);
    int16_t expect_integer();
    int32_t expect_count();
    std::string expect_string();
    float number_value(int16_t code);

    void header_domain(int16_t n);
    void header_codomain(int16_t n);

    void column_list_end(const char* list);
    template <typename Element, typename Read, typename Store, typename Copy>
    void column_list(const char* elements, Read read, Store store, Copy copy);
    void code_file_warning(const char* statement);
    std::optional<int16_t> read_integer_element();
    void quantization_statement();
    std::optional<coding_pair> read_coding_pair();
    void coding_statement();
    std::optional<float> read_number_element();
    void range_statement(int16_t prog_record::*given, float kelva_code::*bound, const char* list);

    void set_start(const example_set& set);
    void set_value(float x);
    void set_end(const example_set& set);
    void check_file_rows(const example_set& set, int size, size_t rows, int line);
    void file_set_statement(const example_set& set);
    void set_statement(const example_set& set);
    void check_set_rows(const example_set& set);

    void other_section_file(int16_t other_kind, const char* why);
    void function_statement();
    void function_section();
    void tree_size_statement(int32_t n);
    void load_tree_statement(std::string name);
    void vote_statement(int16_t n);
    void tree_statement();
    void tree_section();
    void script();
};

// Counters saturate rather than wrap, so that a very long list can never
// turn into a negative index.
void count_up(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// ------------------------------------------------------------- messages

void script_parser::warning(const std::string& text) { show_script_message(reader, text); }

void script_parser::error(const std::string& text) {
    show_script_message(reader, text);
    prog.script_error = 1;
}

void script_parser::fatal(const std::string& text) {
    show_script_message(reader, text);
    throw parse_stop{};
}

// "parse error", with a hint of what the reader expected in its place.
void script_parser::syntax_error(const std::string& expected) {
    report_parse_error("parse error");
    hint_add(format_text("line %d: expected %s", reader.script_line, expected.c_str()));
    throw parse_stop{};
}

// ------------------------------------------------------------- tokens

// The lookahead token, fetched when first needed. A lexical error has shown
// its message already and stops reading at once.
int16_t script_parser::peek() {
    if (!have_lookahead) {
        lookahead = next_script_token(reader);
        have_lookahead = true;
        if (lookahead == token_lexical_error) throw parse_stop{};
    }
    return lookahead;
}

// Consumes the lookahead token; its value stays in token_value until the
// next one is fetched.
void script_parser::advance() {
    have_lookahead = false;
    consumed_text = reader.token_text;
}

// How a hint names a token that the reader expects.
std::string expected_token(int16_t code) {
    switch (code) {
    case token_integer:
        return "a whole number";
    case token_string:
        return "a file name in double quotes";
    case token_equals:
        return "=";
    case token_colon:
        return ":";
    case token_tree:
        return "tree";
    case token_coding:
        return "coding";
    case token_set:
        return "set";
    case token_to:
        return "to";
    case token_from:
        return "from";
    case token_domain:
        return "domain";
    case token_dimension:
        return "dimension";
    case token_correct:
        return "correct";
    case token_epochs:
        return "epochs";
    case token_training:
        return "training";
    case token_header:
        return "header";
    default:  // token_function
        return "function";
    }
}

void script_parser::expect(int16_t code) {
    if (peek() != code) syntax_error(expected_token(code) + " after " + consumed_text);
    advance();
}

int16_t script_parser::expect_integer() {
    expect(token_integer);
    return reader.token_value.integer;
}

// The integer of a statement that takes a count: signed 32-bit.
int32_t script_parser::expect_count() {
    if (!have_lookahead) reader.count_next = true;
    expect(token_integer);
    return reader.token_value.count;
}

std::string script_parser::expect_string() {
    expect(token_string);
    return reader.token_value.string;
}

bool is_number(int16_t code) { return code == token_integer || code == token_real; }

float script_parser::number_value(int16_t code) {
    return code == token_integer ? static_cast<float>(reader.token_value.integer) : reader.token_value.real;
}

// ------------------------------------------------------------- header

void script_parser::header_domain(int16_t n) {
    prog.domain_count = n;
    if (n < 1) fatal(format_text("number of domain dimensions must be at least 1, line %d.\n", reader.script_line));
}

void script_parser::header_codomain(int16_t n) {
    prog.codomain_count = n;
    if (n < 1)
        fatal(format_text("number of codomain dimensions must be at least 1, line %d.\n", reader.script_line));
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
void script_parser::column_list_end(const char* list) {
    if (element_index > prog.column_count)
        error(format_text("too many elements in %s list on line %d.\n", list, reader.script_line));
    if (element_index < prog.column_count)
        error(format_text("too few elements in %s list on line %d.\n", list, reader.script_line));
}

// A column list gives one element per column. "..." repeats the element
// before it so that the list has one element per column, the elements after
// it taking the last columns: with five columns "16 ... 2" gives 16 16 16 16
// 2. `read` takes the next element off the script (nothing when the
// lookahead starts none); `store` puts it into a column and checks it. An
// element is checked where it stands; the copies of the repeated one are
// not checked again (`copy` copies column `from` into column `to`).
// Elements after the mark are placed, and checked, once the list has ended;
// when the elements outnumber the columns they follow on from those before
// the mark, as in a list without one. One mark per list: the list ends at a
// second one.
template <typename Element, typename Read, typename Store, typename Copy>
void script_parser::column_list(const char* elements, Read read, Store store, Copy copy) {
    std::optional<Element> e = read();
    if (!e) syntax_error(std::string(elements) + ", one for each column");
    for (; e; e = read()) {
        if (element_index < prog.column_count) store(element_index, *e);
        count_up(element_index);
    }
    if (peek() != token_repeat) return;
    advance();
    std::vector<Element> after;
    while ((e = read())) after.push_back(*e);
    peek();  // the check at the end of the list names the line of the token after it
    const long before = element_index;
    const long given = before + static_cast<long>(after.size());
    long first_after = before;
    if (given <= prog.column_count) {
        first_after = prog.column_count - static_cast<long>(after.size());
        for (long c = before; c < first_after; ++c) copy(static_cast<int>(before - 1), static_cast<int>(c));
    }
    for (size_t i = 0; i < after.size(); ++i) {
        long c = first_after + static_cast<long>(i);
        if (c < prog.column_count) store(static_cast<int>(c), after[i]);
        count_up(element_index);
    }
    if (given <= prog.column_count) element_index = prog.column_count;
}

void script_parser::code_file_warning(const char* statement) {
    if (prog.code_load_file)
        warning(format_text("warning: coding(s) will be read from file '%s',\n\t%s statement ignored, line %d.\n",
                            shown_bytes(*prog.code_load_file).c_str(), statement, reader.script_line));
}

std::optional<int16_t> script_parser::read_integer_element() {
    if (peek() != token_integer) return std::nullopt;
    advance();
    return reader.token_value.integer;
}

void script_parser::quantization_statement() {
    expect(token_equals);
    element_index = 0;
    prog.quantization_given = 1;
    code_file_warning("quantization");
    column_list<int16_t>(
        "whole numbers of levels", [this] { return read_integer_element(); },
        [this](int c, int16_t n) {
            prog.codes[c].vector_count = n;
            if (n < 2) error(format_text("must have at least 2 quantization levels, column %d.\n", c + 1));
        },
        [](int from, int to) { prog.codes[to].vector_count = prog.codes[from].vector_count; });
    column_list_end("quantization");
}

std::optional<coding_pair> script_parser::read_coding_pair() {
    if (peek() != token_integer) return std::nullopt;
    advance();
    int16_t width = reader.token_value.integer;
    expect(token_colon);
    int16_t distance = expect_integer();
    return coding_pair{width, distance};
}

void script_parser::coding_statement() {
    expect(token_equals);
    element_index = 0;
    prog.coding_given = 1;
    code_file_warning("coding");
    column_list<coding_pair>(
        "width:distance pairs", [this] { return read_coding_pair(); },
        [this](int c, coding_pair pair) {
            prog.codes[c].width = pair.width;
            prog.coding_distances[c] = pair.distance;
            int column = c + 1;
            if (pair.width < 1) error(format_text("coding width must be at least 1, column %d.\n", column));
            if (pair.distance < 1) error(format_text("coding distance must be at least 1, column %d.\n", column));
            if (pair.distance > pair.width)
                error(format_text("coding distance must not be greater than coding width, column %d.\n", column));
        },
        [](int from, int to) {
            prog.codes[to].width = prog.codes[from].width;
            prog.coding_distances[to] = prog.coding_distances[from];
        });
    column_list_end("coding");
}

std::optional<float> script_parser::read_number_element() {
    if (!is_number(peek())) return std::nullopt;
    float x = number_value(peek());
    advance();
    return x;
}

// largest / smallest: one value per column into the codes' high or low.
void script_parser::range_statement(int16_t prog_record::*given, float kelva_code::*bound, const char* list) {
    expect(token_equals);
    element_index = 0;
    prog.*given = 1;
    column_list<float>(
        "numbers", [this] { return read_number_element(); }, [bound](int c, float x) { prog.codes[c].*bound = x; },
        [bound](int from, int to) { prog.codes[to].*bound = prog.codes[from].*bound; });
    column_list_end(list);
}

// ------------------------------------------------------------- example sets

struct example_set {
    const char* name;  // "training" or "test"
    int32_t prog_record::*size;
    int16_t prog_record::*size_given;
    float** prog_record::*values;
    int script_parser::*rows_held;
};

const example_set training_set{"training", &prog_record::training_size, &prog_record::training_size_given,
                               &prog_record::training_values, &script_parser::training_rows_held};
const example_set test_set{"test", &prog_record::test_size, &prog_record::test_size_given,
                           &prog_record::test_values, &script_parser::test_rows_held};

// The data file the set's rows come from now; null while they came from
// the script.
const data_file_record* set_file(const example_set& set) { return data_file_of_set(prog.data_files, set.name); }

// A set written in the script: the rows of the file it was read from last
// are no longer its rows.
void replace_set_file(const example_set& set) {
    for (auto file = prog.data_files.rbegin(); file != prog.data_files.rend(); ++file)
        if (file->set == set.name) {
            file->replaced = true;
            return;
        }
}

// Gives back the value arrays of a set whose statement did not complete.
void release_pending_set() {
    if (!prog.set_arrays) return;
    for (int c = 0; c < prog.column_count; ++c) {
        kelva_release_records(prog.set_arrays[c]);
        prog.set_arrays[c] = nullptr;
    }
}

// At "set" "=": one zero-filled array of set_rows reals per column, a piece
// of library memory where it fits. A size of 0 or less takes no arrays
// (every value is then an extra one). A set that library memory cannot
// hold ends the program as exhausted memory does.
void script_parser::set_start(const example_set& set) {
    if (!(prog.*set.size_given)) fatal(format_text("%s set defined before size.\n", set.name));
    element_index = 0;
    column_index = 0;
    set_rows = prog.*set.size;
    if (set_rows <= 0) return;
    kelva_mem_purpose purpose(format_text("a %s set of %d rows", set.name, set_rows));
    for (int c = 0; c < prog.column_count; ++c)
        prog.set_arrays[c] = static_cast<float*>(kelva_take_array(static_cast<size_t>(set_rows), sizeof(float)));
}

void script_parser::set_value(float x) {
    if (element_index < set_rows) prog.set_arrays[column_index][element_index] = x;
    if (++column_index == prog.column_count) {
        column_index = 0;
        count_up(element_index);
    }
}

// The end of the list: the checks, then the arrays pass to the record,
// replacing (and giving back) those of an earlier statement of the same set.
void script_parser::set_end(const example_set& set) {
    int32_t size = prog.*set.size;
    if (element_index < size)
        error(format_text("too few elements in %s set.\n", set.name));
    else if (element_index > size || column_index != 0)
        warning(format_text("warning: extra elements in %s set ignored.\n", set.name));
    float** values = prog.*set.values;
    for (int c = 0; c < prog.column_count; ++c) {
        kelva_release_records(values[c]);
        values[c] = prog.set_arrays[c];
        prog.set_arrays[c] = nullptr;
    }
    this->*set.rows_held = std::max(set_rows, 0);
}

// A size and the rows of the file the set came from must agree; `line` is
// the script's line that the message names.
void script_parser::check_file_rows(const example_set& set, int size, size_t rows, int line) {
    if (static_cast<size_t>(size) == rows && size >= 0) return;
    const data_file_record* file = set_file(set);
    fatal(format_text("%s set size is %d, but '%s' holds %zu row%s, line %d.\n", set.name, size,
                      shown_bytes(file ? file->path : "").c_str(), rows, rows == 1 ? "" : "s", line));
}

// "set" "from" string ["with" | "without" "header"]: the rows of a data
// file, one value per column. A file that does not open or holds a bad row
// stops reading, with the reader's caption; so does a size given before
// that disagrees. The set then has as many rows as the file, and passes to
// the record as a set written in the script does.
void script_parser::file_set_statement(const example_set& set) {
    std::string name = expect_string();
    const int line = reader.script_line;
    data_read_options options;
    options.threads = training_jobs();
    if (peek() == token_with || peek() == token_without) {
        options.header = peek() == token_with ? data_header::with : data_header::without;
        advance();
        expect(token_header);
    }
    // The limit of a set written in the script: its size is a count. And
    // rows whose columns library memory could not hold beside what it holds
    // now are not gathered: the read stops at the first of them.
    const size_t row_bytes = static_cast<size_t>(prog.column_count) * sizeof(float);
    const size_t room = kelva_mem_array_room();
    const size_t room_rows = room / row_bytes;
    options.max_rows = std::min(static_cast<size_t>(INT32_MAX), room_rows);
    data_table table;
    std::string message;
    data_read_status read;
    {
        kelva_mem_purpose purpose("the rows of '" + name + "'");
        options.stop = stop_requested;
        read = read_data_file(name, prog.column_count, table, message, options);
    }
    switch (read) {
    case data_read_status::ok:
        break;
    case data_read_status::stopped:
        throw parse_stop{};
    case data_read_status::too_many_rows:
        if (options.max_rows == room_rows) {
            kelva_mem_refused(format_text("a %s set of more than %zu rows: its %d columns take more than %zu bytes, "
                                          "where library memory has %zu left",
                                          set.name, room_rows, prog.column_count, room_rows * row_bytes, room));
            kelva_out_of_memory();
        }
        fatal(format_text("%s set file '%s' holds more than %zu rows.\n", set.name, shown_bytes(name).c_str(),
                          options.max_rows));
    default:
        fatal(message);
    }
    prog.data_files.push_back({set.name, name, table.rows, table.columns, table.names});
    if (prog.column_names.empty()) prog.column_names = table.names;
    if (prog.*set.size_given) check_file_rows(set, prog.*set.size, table.rows, line);
    prog.*set.size = static_cast<int32_t>(table.rows);
    prog.*set.size_given = 1;
    set_start(set);
    // The values go where set_value would put them one at a time, a block
    // of the table's rows at a time, column by column.
    if (set_rows > 0 && table.columns > 0) {
        for (size_t first = 0; first < table.rows; first += table.rows_per_block) {
            const size_t rows = std::min(table.rows_per_block, table.rows - first);
            const float* block = table.row(first);
            for (int c = 0; c < table.columns; ++c) {
                float* column = prog.set_arrays[c] + first;
                for (size_t r = 0; r < rows; ++r) column[r] = block[r * static_cast<size_t>(table.columns) + c];
            }
        }
        element_index = static_cast<int>(table.rows);
    }
    set_end(set);
}

void script_parser::set_statement(const example_set& set) {
    expect(token_set);
    if (peek() == token_size) {
        advance();
        expect(token_equals);
        prog.*set.size = expect_count();
        prog.*set.size_given = 1;
        if (set_file(set))
            check_file_rows(set, prog.*set.size, static_cast<size_t>(this->*set.rows_held), reader.script_line);
        return;
    }
    if (peek() == token_from) {
        advance();
        file_set_statement(set);
        return;
    }
    if (peek() != token_equals) syntax_error("size, from or = after set");
    advance();
    replace_set_file(set);
    set_start(set);
    if (!is_number(peek())) syntax_error("numbers, row by row");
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
void script_parser::check_set_rows(const example_set& set) {
    if (this->*set.rows_held < 0 || prog.*set.size <= this->*set.rows_held) return;
    error(format_text("%s set size changed after %s set.\n", set.name, set.name));
}

// ------------------------------------------------------------- function section

// What may come where a statement of a section is expected, for hints.
using names = std::vector<std::string>;
const names function_statements{"quantization", "coding", "training set", "test set", "smallest", "largest",
                                "ranges", "a save or load statement"};
const names tree_statements{"max epochs", "min correct", "size", "vote", "a save statement"};

names with(std::string first, names rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
}

names with(names first, std::string last) {
    first.push_back(std::move(last));
    return first;
}

// "a, b or c".
std::string one_of(const names& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// "save" or "load" followed by the file kind of the other section.
void script_parser::other_section_file(int16_t other_kind, const char* why) {
    if (peek() == other_kind)
        syntax_error(format_text("%s after %s: %s", other_kind == token_tree ? "coding" : "tree", consumed_text.c_str(), why));
}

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
    case token_ranges:
        return true;
    default:
        return false;
    }
}

void script_parser::function_statement() {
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
        other_section_file(token_tree, "the trees' files are named in the tree section");
        expect(token_coding);
        expect(token_to);
        prog.code_save_file = expect_string();
        break;
    case token_load:
        other_section_file(token_tree, "the trees' files are named in the tree section");
        expect(token_coding);
        expect(token_from);
        prog.code_load_file = expect_string();
        if (prog.coding_given || prog.quantization_given)
            warning(format_text("warning: coding(s) will be read from file '%s',\n\t"
                                "coding and quantization statements ignored.\n",
                                shown_bytes(*prog.code_load_file).c_str()));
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
    case token_smallest:
        range_statement(&prog_record::smallest_given, &kelva_code::low, "smallest");
        break;
    default:  // token_ranges
        expect(token_from);
        expect(token_training);
        expect(token_set);
        prog.ranges_from_training = 1;
        break;
    }
}

void script_parser::function_section() {
    bool codomain_given = false;  // the header declared the codomain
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
        codomain_given = true;
    } else {
        prog.codomain_count = 1;
    }
    header_columns();
    if (!starts_function_statement(peek()))
        syntax_error(one_of(codomain_given ? function_statements : with("codomain dimension", function_statements)));
    while (starts_function_statement(peek())) function_statement();
}

// ------------------------------------------------------------- tree section

void script_parser::tree_size_statement(int32_t n) {
    if (prog.tree_load_file) {
        warning(format_text("warning: tree(s) will be read from file '%s',\n\ttree size statement ignored, line %d.\n",
                            shown_bytes(*prog.tree_load_file).c_str(), reader.script_line));
    } else if (n >= 1) {
        prog.tree_size = n;
    } else {
        show_script_message(reader, format_text("qz: tree size too small, line %d.\n", reader.script_line));
        // Raised by one; it stays non-zero however many times it is raised.
        if (prog.script_error < INT16_MAX) prog.script_error = static_cast<int16_t>(prog.script_error + 1);
    }
}

void script_parser::load_tree_statement(std::string name) {
    prog.tree_load_file = std::move(name);
    if (prog.tree_size > 0)
        warning(format_text("qz: warning: tree(s) will be read from file '%s',\n\ttree size statement ignored, line %d.\n",
                            shown_bytes(*prog.tree_load_file).c_str(), reader.script_line));
}

void script_parser::vote_statement(int16_t n) {
    if (n % 2 != 1) fatal(format_text("vote number must be odd, line %d.\n", reader.script_line));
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

void script_parser::tree_statement() {
    int16_t code = peek();
    advance();
    switch (code) {
    case token_size:
        expect(token_equals);
        tree_size_statement(expect_count());
        break;
    case token_save:
        if (peek() == token_folded) {
            advance();
            expect(token_tree);
            expect(token_to);
            prog.tree_save_file = expect_string();
            prog.save_folded = 1;
        } else {
            other_section_file(token_coding, "the codes' files are named in the function section");
            if (peek() != token_tree) syntax_error("tree or folded tree after save");
            advance();
            expect(token_to);
            prog.tree_save_file = expect_string();
            prog.save_folded = 0;
        }
        break;
    case token_load:
        other_section_file(token_coding, "the codes' files are named in the function section");
        expect(token_tree);
        expect(token_from);
        load_tree_statement(expect_string());
        break;
    case token_min:
        expect(token_correct);
        expect(token_equals);
        prog.min_correct = expect_count();
        prog.min_correct_given = 1;
        break;
    case token_max:
        expect(token_epochs);
        expect(token_equals);
        prog.max_epochs = expect_count();
        break;
    default:  // token_vote
        expect(token_equals);
        vote_statement(expect_integer());
        break;
    }
}

void script_parser::tree_section() {
    expect(token_tree);
    if (!starts_tree_statement(peek())) syntax_error(one_of(tree_statements));
    while (starts_tree_statement(peek())) tree_statement();
}

// ------------------------------------------------------------- script

void script_parser::script() {
    if (peek() == token_function) {
        function_section();
        if (peek() != token_tree) syntax_error(one_of(with(function_statements, "tree")));
        tree_section();
        if (peek() != token_end) syntax_error(one_of(tree_statements));
    } else if (peek() == token_tree) {
        tree_section();
        if (peek() != token_function) syntax_error(one_of(with(tree_statements, "function")));
        function_section();
        if (peek() != token_end) syntax_error(one_of(function_statements));
    } else {
        syntax_error("function or tree");
    }
}

void script_parser::report_parse_error(const char* text) {
    show_script_message(reader, format_text("%s, line %d.\n", text, reader.script_line));
    prog.script_error = 1;
}

int script_parser::parse() {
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

}  // namespace

int parse_script(script_reader& reader) { return script_parser(reader).parse(); }

int read_prog(FILE* stream) {
    script_reader reader;
    script_reader_start(reader, stream);
    return parse_script(reader) != 0 ? 1 : 0;
}
