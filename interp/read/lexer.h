// The script lexer: cuts the text of a qz script into tokens for the parser.
//
// It skips blanks and "#" comments, counts lines (a carriage return and line
// feed pair is one newline) and reports its five lexical errors itself
// (an unrecognized character, an integer or a real out of range, a newline
// or the end of the file in a string), in a box captioned "qz read_prog()",
// giving token_lexical_error. Integers are
// signed 16-bit: one written outside -32768 .. 32767 is a lexical error
// ("integer out of range"), unless the reader asked for a count
// (count_next), which is signed 32-bit. Reals are 32-bit floats: one beyond
// the largest float is a lexical error ("real out of range"). Strings are
// copied without escapes. After the end of the
// input every further call gives token_end again.
//
// All of a read's state is one script_reader, which script_reader_start
// puts at the start of a stream; readers of different streams do not
// share anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "interp/read/script_keywords.h"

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

// Where the read of one script stands.
struct script_reader {
    FILE* script_stream = nullptr;
    int script_line = 1;            // current line, 1 for the first; saturates, never wraps
    int lookahead_char = EOF;       // 0 .. 255, or EOF
    int16_t fetch_first_char = 1;   // set: the next call reads a fresh character first
    int16_t lexer_state = lexer_start;
    std::string token_text;         // text of the token being collected
    script_token_value token_value;
    std::string script_message;     // the reader's last message
    // Set before the integer of a statement that takes a count (the set
    // sizes, the tree size, min correct, max epochs): the next integer token
    // may then be anything from -2147483648 to 2147483647. Cleared by the
    // next token.
    bool count_next = false;
};

// Puts `reader` at the start of `stream` (line 1, nothing read yet). The
// stream stays the caller's.
void script_reader_start(script_reader& reader, FILE* stream);

// The code of the next token; for an integer, real or string its value is
// left in reader.token_value.
int16_t next_script_token(script_reader& reader);

// Reads the next character of the reader's stream into lookahead_char and
// puts the lexer back in lexer_start.
void read_script_char(script_reader& reader);
// 1 for a blank (space, tab, newline, NUL); a newline also counts a line.
int is_script_space(script_reader& reader, int c);
// 1 for a digit, "e", "E", "+" or "-".
int is_real_char(int c);

// Keeps `text` in reader.script_message and shows it in the reader's box
// (show_reader_message).
void show_script_message(script_reader& reader, const std::string& text);
