#include "interp/lexer.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "platform/platform.h"

FILE* script_stream = nullptr;
int script_line = 1;
int lookahead_char = EOF;
int16_t fetch_first_char = 1;
int16_t lexer_state = lexer_start;
bool script_count_next = false;
std::string token_text;
script_token_value token_value;
std::string script_message;

namespace {

struct keyword {
    std::string_view text;
    int16_t code;
};

// Searched from the first entry to the last.
constexpr keyword script_keywords[] = {
    {"function", token_function},   {"dimension", token_dimension},
    {"dimensions", token_dimension}, {"=", token_equals},
    {"quantization", token_quantization}, {":", token_colon},
    {"coding", token_coding},       {"training", token_training},
    {"set", token_set},             {"size", token_size},
    {"test", token_test},           {"tree", token_tree},
    {"minimum", token_min},         {"min", token_min},
    {"maximum", token_max},         {"max", token_max},
    {"correct", token_correct},     {"epochs", token_epochs},
    {"largest", token_largest},     {"smallest", token_smallest},
    {"domain", token_domain},       {"codomain", token_codomain},
    {"vote", token_vote},           {"save", token_save},
    {"to", token_to},               {"load", token_load},
    {"from", token_from},           {"folded", token_folded},
    {"...", token_repeat},
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_mark(int c) { return c >= 33 && c <= 126 && !is_digit(c) && !is_letter(c); }

// Appends the character read ahead to the token text (up to the limit) and
// reads the next one.
void take() {
    if (token_text.size() < token_text_limit) token_text.push_back(static_cast<char>(lookahead_char));
    read_script_char();
}

// Bound of the magnitude gathered while an integer's digits are read: past
// every 32-bit value, so that a longer number still reads as out of range.
constexpr long long integer_bound = 10000000000LL;

int16_t lexical_error(const std::string& text) {
    show_script_message(text);
    return token_lexical_error;
}

}  // namespace

float script_real_value(const std::string& text) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    float value = strtof_l(text.c_str(), &end, c_locale);
    return end == text.c_str() ? 0.0f : value;
}

void show_script_message(const std::string& text) {
    script_message = text;
    platform_message_box(nullptr, script_message.c_str(), "qz read_prog()", mb_icon::exclamation,
                         mb_buttons::ok);
}

void read_script_char() {
    int c = script_stream ? std::getc(script_stream) : EOF;
    if (c == '\r') {
        int next = std::getc(script_stream);
        if (next == '\n')
            c = '\n';
        else if (next != EOF)
            std::ungetc(next, script_stream);
    }
    lookahead_char = c;
    lexer_state = lexer_start;
}

int is_script_space(int c) {
    if (c == '\n') {
        // The count saturates rather than wraps: a message never names a
        // line before the one it is about.
        if (script_line < INT_MAX) ++script_line;
        return 1;
    }
    return c == ' ' || c == '\t' || c == '\0';
}

int is_real_char(int c) { return is_digit(c) || c == 'e' || c == 'E' || c == '+' || c == '-'; }

int16_t lookup_keyword(std::string_view text) {
    for (const keyword& k : script_keywords)
        if (k.text == text) return k.code;
    return token_other;
}

int16_t next_script_token() {
    // Only an integer token right after the request reads as a count.
    struct count_request_end {
        ~count_request_end() { script_count_next = false; }
    } end_of_request;
    if (fetch_first_char) {
        fetch_first_char = 0;
        read_script_char();
    }
    token_text.clear();
    for (;;) {
        switch (lexer_state) {
        case lexer_start:
            while (lookahead_char != EOF && is_script_space(lookahead_char)) read_script_char();
            if (lookahead_char == '#') {
                read_script_char();
                lexer_state = lexer_comment;
            } else if (is_digit(lookahead_char) || lookahead_char == '-') {
                take();
                lexer_state = lexer_integer;
            } else if (is_letter(lookahead_char)) {
                take();
                lexer_state = lexer_word;
            } else if (lookahead_char == '"') {
                read_script_char();
                lexer_state = lexer_string;
            } else if (is_mark(lookahead_char)) {
                take();
                lexer_state = lexer_mark;
            } else if (lookahead_char == EOF) {
                lexer_state = lexer_end_of_input;
            } else {
                return lexical_error(format_text("unrecognized character '%c', line %d.\n",
                                                 lookahead_char, script_line));
            }
            break;

        case lexer_integer: {
            // The value is gathered digit by digit as the digits are read,
            // so that a number longer than the token text is judged whole.
            long long magnitude = is_digit(token_text[0]) ? token_text[0] - '0' : 0;
            while (is_digit(lookahead_char)) {
                magnitude = std::min(magnitude * 10 + (lookahead_char - '0'), integer_bound);
                take();
            }
            if (lookahead_char == '.') {
                take();
                lexer_state = lexer_real;
                break;
            }
            const long long value = token_text[0] == '-' ? -magnitude : magnitude;
            const bool count = script_count_next;
            if (count ? value < INT32_MIN || value > INT32_MAX : value < INT16_MIN || value > INT16_MAX)
                return lexical_error(format_text("integer out of range, line %d.\n", script_line));
            token_value.count = static_cast<int32_t>(value);
            token_value.integer = static_cast<int16_t>(value);
            lexer_state = lexer_start;
            return token_integer;
        }

        case lexer_real:
            while (is_real_char(lookahead_char)) take();
            token_value.real = script_real_value(token_text);
            lexer_state = lexer_start;
            return token_real;

        case lexer_word:
            while (is_letter(lookahead_char) || is_digit(lookahead_char)) take();
            [[fallthrough]];
        case lexer_mark:
            // Up to three points make one mark, so that "..." is a token.
            if (token_text[0] == '.')
                while (token_text.size() < 3 && lookahead_char == '.') take();
            lexer_state = lexer_start;
            return lookup_keyword(token_text);

        case lexer_comment:
            // The newline stays for the start state, which counts it. A
            // comment cut by the end of the file ends there.
            while (lookahead_char != '\n' && lookahead_char != EOF) read_script_char();
            lexer_state = lexer_start;
            break;

        case lexer_string:
            while (lookahead_char != '"') {
                if (lookahead_char == '\n')
                    return lexical_error(format_text("newline in string, line %d.\n", script_line));
                if (lookahead_char == EOF)
                    return lexical_error(format_text("end of file in string, line %d.\n", script_line));
                take();
            }
            read_script_char();
            // The text ends at its first NUL, as a C string would.
            token_value.string = token_text.c_str();
            lexer_state = lexer_start;
            return token_string;

        default:  // lexer_end_of_input
            fetch_first_char = 1;
            lexer_state = lexer_start;
            return token_end;
        }
    }
}
