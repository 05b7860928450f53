// The script lexer: cuts the text of a qz script into tokens for the parser.
//
// It skips blanks and "#" comments, counts lines (a carriage return and line
// feed pair is one newline) and reports its two lexical errors itself, in a
// box captioned "qz read_prog()", giving token_lexical_error. Integers are
// signed 16-bit: one written outside -32768 .. 32767 is a lexical error
// ("integer out of range"), unless the reader asked for a count
// (script_count_next), which is signed 32-bit. Reals are 32-bit floats,
// strings are copied without escapes. After the end of the
// input every further call gives token_end again.
//
// A read starts the lexer afresh: set script_stream, script_line = 1,
// fetch_first_char = 1 and lexer_state = lexer_start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Token codes.
enum script_token_code : int16_t {
    token_end = 0,
    token_lexical_error = -3,
    token_function = 258,
    token_domain = 259,
    token_codomain = 260,
    token_dimension = 261,
    token_equals = 262,
    token_integer = 263,
    token_quantization = 264,
    token_colon = 265,
    token_training = 266,
    token_set = 267,
    token_size = 268,
    token_test = 269,
    token_coding = 270,
    token_largest = 271,
    token_smallest = 272,
    token_real = 273,
    token_tree = 274,
    token_min = 275,
    token_max = 276,
    token_correct = 277,
    token_epochs = 278,
    token_vote = 279,
    token_other = 280,  // a word or mark that is not in the keyword table
    token_string = 281,
    token_save = 282,
    token_to = 283,
    token_load = 284,
    token_from = 285,
    token_folded = 286,
    token_repeat = 287,  // "...": a column list repeats the element before it to fill the columns
};

// Lexer states.
enum script_lexer_state : int16_t {
    lexer_start = 0,
    lexer_integer = 1,
    lexer_real = 2,
    lexer_word = 3,
    lexer_mark = 4,
    lexer_comment = 5,
    lexer_string = 6,
    lexer_end_of_input = 1000,
};

// Longest token text kept; further characters of a token are read and dropped.
constexpr size_t token_text_limit = 999;

// Value of the last integer, real or string token.
struct script_token_value {
    int16_t integer = 0;
    int32_t count = 0;  // the whole value of an integer read as a count
    float real = 0.0f;
    std::string string;
};

extern FILE* script_stream;
extern int script_line;            // current line, 1 for the first; saturates, never wraps
extern int lookahead_char;         // 0 .. 255, or EOF
extern int16_t fetch_first_char;   // set: the next call reads a fresh character first
extern int16_t lexer_state;
extern std::string token_text;     // text of the token being collected
extern script_token_value token_value;
// Set by the reader before it reads the integer of a statement that takes a
// count (the set sizes, the tree size, min correct, max epochs): the next
// integer token may then be anything from -2147483648 to 2147483647.
// Cleared by the next token.
extern bool script_count_next;
extern std::string script_message;  // the reader's last message

// The code of the next token; for an integer, real or string its value is
// left in token_value.
int16_t next_script_token();

// Reads the next character of script_stream into lookahead_char and puts the
// lexer back in lexer_start.
void read_script_char();
// 1 for a blank (space, tab, newline, NUL); a newline also counts a line.
int is_script_space(int c);
// 1 for a digit, "e", "E", "+" or "-".
int is_real_char(int c);
// Code of the keyword or mark equal to `text` (case matters), or token_other.
int16_t lookup_keyword(std::string_view text);

// The longest leading part of `text` that forms a number, as a float; 0
// when there is none. "." is the decimal point whatever locale the program
// runs under.
float script_real_value(const std::string& text);

// Keeps `text` in script_message and shows it in the reader's box: no owner,
// caption "qz read_prog()", exclamation icon, OK button.
void show_script_message(const std::string& text);
