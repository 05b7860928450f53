#include "interp/read/lexer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "interp/hints.h"
#include "interp/read/reader_message.h"
#include "interp/read/script_numbers.h"
#include "platform/platform.h"

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_mark(int c) { return c >= 33 && c <= 126 && !is_digit(c) && !is_letter(c); }

// Appends the character read ahead to the token text (up to the limit) and
// reads the next one.
void take(script_reader& r) {
    if (r.token_text.size() < token_text_limit) r.token_text.push_back(static_cast<char>(r.lookahead_char));
    read_script_char(r);
}

// Bound of the magnitude gathered while an integer's digits are read: past
// every 32-bit value, so that a longer number still reads as out of range.
constexpr long long integer_bound = 10000000000LL;

// A UTF-8 byte-order mark at the start of the script: its first byte starts
// no token, so the read stops there at once and the two bytes after it may
// be taken to look.
void hint_byte_order_mark(script_reader& r) {
    if (r.lookahead_char != 0xEF || !r.script_stream) return;
    int second = std::getc(r.script_stream);
    int third = second == 0xBB ? std::getc(r.script_stream) : EOF;
    if (third == 0xBF) hint_add("the script starts with a byte-order mark; save it without one");
}

// What a character that starts no token is, where the byte-order mark's
// hint has not said it already.
void hint_unrecognized(const script_reader& r) {
    if (!run_hints().empty()) return;
    const int c = r.lookahead_char;
    if (c == '\r')
        hint_add(format_text("line %d: a carriage return without a line feed; save the script with Unix or "
                             "Windows line ends", r.script_line));
    else if (c >= 128)
        hint_add(format_text("line %d: the byte 0x%02X (a letter with an accent, or a typographic quote?) may "
                             "stand only in a string or a comment", r.script_line, c));
    else
        hint_add(format_text("line %d: the control character 0x%02X may stand only in a string or a comment",
                             r.script_line, c));
}

int16_t lexical_error(script_reader& r, const std::string& text) {
    show_script_message(r, text);
    return token_lexical_error;
}

}  // namespace

void script_reader_start(script_reader& reader, FILE* stream) {
    reader = script_reader{};
    reader.script_stream = stream;
}

void show_script_message(script_reader& reader, const std::string& text) {
    reader.script_message = text;
    show_reader_message(reader.script_message);
}

void read_script_char(script_reader& r) {
    int c = r.script_stream ? std::getc(r.script_stream) : EOF;
    if (c == '\r') {
        int next = std::getc(r.script_stream);
        if (next == '\n')
            c = '\n';
        else if (next != EOF)
            std::ungetc(next, r.script_stream);
    }
    r.lookahead_char = c;
    r.lexer_state = lexer_start;
}

int is_script_space(script_reader& r, int c) {
    if (c == '\n') {
        // The count saturates rather than wraps: a message never names a
        // line before the one it is about.
        if (r.script_line < INT_MAX) ++r.script_line;
        return 1;
    }
    return c == ' ' || c == '\t' || c == '\0';
}

int is_real_char(int c) { return is_digit(c) || c == 'e' || c == 'E' || c == '+' || c == '-'; }

int16_t next_script_token(script_reader& r) {
    // Only an integer token right after the request reads as a count.
    struct count_request_end {
        script_reader& r;
        ~count_request_end() { r.count_next = false; }
    } end_of_request{r};
    if (r.fetch_first_char) {
        r.fetch_first_char = 0;
        read_script_char(r);
        hint_byte_order_mark(r);
    }
    r.token_text.clear();
    for (;;) {
        switch (r.lexer_state) {
        case lexer_start:
            while (r.lookahead_char != EOF && is_script_space(r, r.lookahead_char)) read_script_char(r);
            if (r.lookahead_char == '#') {
                read_script_char(r);
                r.lexer_state = lexer_comment;
            } else if (is_digit(r.lookahead_char) || r.lookahead_char == '-') {
                take(r);
                r.lexer_state = lexer_integer;
            } else if (is_letter(r.lookahead_char)) {
                take(r);
                r.lexer_state = lexer_word;
            } else if (r.lookahead_char == '"') {
                read_script_char(r);
                r.lexer_state = lexer_string;
            } else if (is_mark(r.lookahead_char)) {
                take(r);
                r.lexer_state = lexer_mark;
            } else if (r.lookahead_char == EOF) {
                r.lexer_state = lexer_end_of_input;
            } else {
                hint_unrecognized(r);
                return lexical_error(r, format_text("unrecognized character '%c', line %d.\n",
                                                    r.lookahead_char, r.script_line));
            }
            break;

        case lexer_integer: {
            // The value is gathered digit by digit as the digits are read,
            // so that a number longer than the token text is judged whole.
            long long magnitude = is_digit(r.token_text[0]) ? r.token_text[0] - '0' : 0;
            while (is_digit(r.lookahead_char)) {
                magnitude = std::min(magnitude * 10 + (r.lookahead_char - '0'), integer_bound);
                take(r);
            }
            if (r.lookahead_char == '.') {
                take(r);
                r.lexer_state = lexer_real;
                break;
            }
            const long long value = r.token_text[0] == '-' ? -magnitude : magnitude;
            const bool count = r.count_next;
            if (count ? value < INT32_MIN || value > INT32_MAX : value < INT16_MIN || value > INT16_MAX)
                return lexical_error(r, format_text("integer out of range, line %d.\n", r.script_line));
            r.token_value.count = static_cast<int32_t>(value);
            r.token_value.integer = static_cast<int16_t>(value);
            r.lexer_state = lexer_start;
            return token_integer;
        }

        case lexer_real:
            while (is_real_char(r.lookahead_char)) take(r);
            r.token_value.real = script_real_value(r.token_text);
            if (std::isinf(r.token_value.real))
                return lexical_error(r, format_text("real out of range, line %d.\n", r.script_line));
            r.lexer_state = lexer_start;
            return token_real;

        case lexer_word:
            while (is_letter(r.lookahead_char) || is_digit(r.lookahead_char)) take(r);
            [[fallthrough]];
        case lexer_mark:
            // Up to three points make one mark, so that "..." is a token.
            if (r.token_text[0] == '.')
                while (r.token_text.size() < 3 && r.lookahead_char == '.') take(r);
            r.lexer_state = lexer_start;
            return lookup_keyword(r.token_text);

        case lexer_comment:
            // The newline stays for the start state, which counts it. A
            // comment cut by the end of the file ends there.
            while (r.lookahead_char != '\n' && r.lookahead_char != EOF) read_script_char(r);
            r.lexer_state = lexer_start;
            break;

        case lexer_string:
            while (r.lookahead_char != '"') {
                if (r.lookahead_char == '\n')
                    return lexical_error(r, format_text("newline in string, line %d.\n", r.script_line));
                if (r.lookahead_char == EOF)
                    return lexical_error(r, format_text("end of file in string, line %d.\n", r.script_line));
                take(r);
            }
            read_script_char(r);
            // The text ends at its first NUL, as a C string would.
            r.token_value.string = r.token_text.c_str();
            r.lexer_state = lexer_start;
            return token_string;

        default:  // lexer_end_of_input
            r.fetch_first_char = 1;
            r.lexer_state = lexer_start;
            return token_end;
        }
    }
}
