/*
 * Checks how script text is cut into tokens, which value each token carries, and how a lexical
 * error is shown and ends the reading. Most tests pass a string through a temporary file to a
 * fresh reader, gather the tokens into a list and compare it with an expected one, while a
 * recording backend catches the message boxes. The line count, the current value and the last
 * message live in the reader, so two readers can work side by side. A reader has to be started on
 * an open stream before a token is asked of it, and that stream must stay open while it reads.
 */
#include "interp/read/lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "interp/read/parser.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"

namespace {

// Lets a unique_ptr own the stream, so a failed assertion that leaves a test early still closes
// it.
struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Writes by length and not up to a terminator, so a NUL inside the text reaches the lexer. The
// rewind is needed between writing and reading one stream, and puts the reader at the first byte.
file_ptr text_stream(const std::string& text) {
    file_ptr f(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), f.get());
    std::rewind(f.get());
    return f;
}

// A token with its value copied out of the reader. Fields that do not belong to the token's kind
// stay at zero or empty, so the defaulted comparison of all four fields works for every kind.
struct lexed {
    int16_t code = 0;
    int16_t integer = 0;
    float real = 0;
    std::string string;
    bool operator==(const lexed&) const = default;
};

// Lets a failed comparison print tokens readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const lexed& t) {
    return os << "{" << t.code << ", " << t.integer << ", " << t.real << ", \"" << t.string << "\"}";
}

// Every token of `text` up to and including the end (or a lexical error),
// each with the value it carries; the reader's last message in `message`.
std::vector<lexed> lex_all(const std::string& text, std::string* message = nullptr) {
    file_ptr f = text_stream(text);
    script_reader reader;
    script_reader_start(reader, f.get());
    std::vector<lexed> out;
    // The bound turns a lexer that never reaches the end into a failed comparison instead of a
    // test that hangs.
    for (int guard = 0; guard < 10000; ++guard) {
        int16_t code = next_script_token(reader);
        lexed t;
        t.code = code;
        // The value is read only for the kind of token that sets it, and copied at once, since the
        // next call moves the reader on.
        if (code == token_integer) t.integer = reader.token_value.integer;
        if (code == token_real) t.real = reader.token_value.real;
        if (code == token_string) t.string = reader.token_value.string;
        out.push_back(t);
        // Checked after the token is stored, so the last entry of the list tells whether reading
        // ended normally or in an error.
        if (code == token_end || code == token_lexical_error) break;
    }
    if (message) *message = reader.script_message;
    return out;
}

lexed code(int16_t c) {
    lexed t;
    t.code = c;
    return t;
}
lexed integer(int16_t v) {
    lexed t = code(token_integer);
    t.integer = v;
    return t;
}
lexed real(float v) {
    lexed t = code(token_real);
    t.real = v;
    return t;
}
lexed string(std::string s) {
    lexed t = code(token_string);
    t.string = std::move(s);
    return t;
}

struct lex_case {
    const char* name;
    std::string text;
    std::vector<lexed> tokens;
};

TEST(ScriptLexer, CutsTextIntoTokensWithValues) {
    // A number's run may hold digits, e, E and signs after its point, which is why 1.5-2 is taken
    // whole and converts to 1.5. A second point ends the run, so 1.5... gives a real and then the
    // repeat mark. Without a point there is no real: 1e5 becomes the integer 1 and the word e5.
    // Four points give the repeat mark and one single mark.
    const lex_case cases[] = {
        {"statement", "tree size=5", {code(274), code(268), code(262), integer(5), code(0)}},
        {"keywords are lower case", "Tree", {code(280), code(0)}},
        {"number then word", "12abc", {integer(12), code(280), code(0)}},
        {"underscore is a mark", "x_1", {code(280), code(280), integer(1), code(0)}},
        {"marks are one character", "==a:b", {code(262), code(262), code(280), code(265), code(280), code(0)}},
        {"lone minus", "-", {integer(0), code(0)}},
        {"minus then word", "-abc", {integer(0), code(280), code(0)}},
        {"negative", "-7", {integer(-7), code(0)}},
        {"16-bit bounds", "32767 -32768 -0 000000000000000000032767",
         {integer(32767), integer(-32768), integer(0), integer(32767), code(0)}},
        {"a real may hold more", "70000.0 -40000.", {real(70000.0f), real(-40000.0f), code(0)}},
        {"real with trailing part dropped", "1.5-2", {real(1.5f), code(0)}},
        {"real forms", "-.5 3. 1.5e-3 2.5E2", {real(-0.5f), real(3.0f), real(0.0015f), real(250.0f), code(0)}},
        {"no point, no real", ".5 1e5", {code(280), integer(5), integer(1), code(280), code(0)}},
        {"real without digits", "-.", {real(0.0f), code(0)}},
        {"up to three points make one mark", ". .. ... ....",
         {code(280), code(280), code(287), code(287), code(280), code(0)}},
        {"repeat mark after a real", "1.5...", {real(1.5f), code(287), code(0)}},
        {"string keeps blanks and hash", "\"my file.txt\" \"a # b\"", {string("my file.txt"), string("a # b"), code(0)}},
        {"empty string", "\"\"", {string(""), code(0)}},
        {"comment skipped", "# size 5\nvote", {code(279), code(0)}},
        {"comment cut by end of file", "tree # no newline", {code(274), code(0)}},
        {"NUL is a blank", std::string("tree\0size", 9), {code(274), code(268), code(0)}},
        {"empty text", "", {code(0)}},
    };
    recording_scope rec;
    for (const lex_case& c : cases) EXPECT_EQ(lex_all(c.text), c.tokens) << c.name;
    // Odd but valid text, such as a lone minus or a comment cut by the end of the file, must not
    // bring up a message.
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST(ScriptLexer, EveryKeywordAndSynonymHasItsCode) {
    const std::pair<const char*, int16_t> table[] = {
        {"function", 258},  {"dimension", 261}, {"dimensions", 261}, {"=", 262},   {"quantization", 264},
        {":", 265},         {"coding", 270},    {"training", 266},   {"set", 267}, {"size", 268},
        {"test", 269},      {"tree", 274},      {"minimum", 275},    {"min", 275}, {"maximum", 276},
        {"max", 276},       {"correct", 277},   {"epochs", 278},     {"largest", 271},
        {"smallest", 272},  {"domain", 259},    {"codomain", 260},   {"vote", 279}, {"save", 282},
        {"to", 283},        {"load", 284},      {"from", 285},       {"folded", 286},  {"...", 287},  {"ranges", 288},
        {"with", 289},      {"without", 290},   {"header", 291},
    };
    // Each spelling is looked up directly and also read from a stream, so the table and the
    // cutting of text must agree on its code.
    for (auto [text, expected] : table) {
        EXPECT_EQ(lookup_keyword(text), expected) << text;
        EXPECT_EQ(lex_all(text).front().code, expected) << text;
    }
    // Only whole spellings match: a longer word that starts with a keyword, or a keyword cut
    // short, is an ordinary word.
    EXPECT_EQ(lookup_keyword("functions"), token_other);
    EXPECT_EQ(lookup_keyword("dim"), token_other);
}

TEST(ScriptLexer, CountsLinesWithCarriageReturnLineFeedAsOne) {
    recording_scope rec;
    auto tokens = lex_all("tree\r\n# note\r\n\r\nsize\n\n= \x7f");
    ASSERT_EQ(tokens.back().code, token_lexical_error);
    ASSERT_EQ(rec.backend.boxes().size(), 1u);
    EXPECT_EQ(rec.backend.boxes()[0].text, "unrecognized character '\x7f', line 6.\n");
}

TEST(ScriptLexer, LexicalErrorsShowTheirMessageAndStop) {
    struct error_case {
        std::string text;
        std::string message;
    };
    // A carriage return with no line feed after it is an error and not a blank. A line feed inside
    // a string is reported on the line where the string stands, before it is counted. The text
    // with two bad bytes shows one box, as reading stops at the first.
    const error_case cases[] = {
        {"tree\rsize", "unrecognized character '\r', line 1.\n"},
        {"vote = 3\n\x01", "unrecognized character '\x01', line 2.\n"},
        {"\n\n\xe9t\xe9", "unrecognized character '\xe9', line 3.\n"},
        {"load tree from \"a\nb\"", "newline in string, line 1.\n"},
        {"\n\"unterminated", "end of file in string, line 2.\n"},
    };
    for (const error_case& c : cases) {
        recording_scope rec;
        std::string message;
        auto tokens = lex_all(c.text, &message);
        EXPECT_EQ(tokens.back().code, token_lexical_error) << c.message;
        ASSERT_EQ(rec.backend.boxes().size(), 1u) << c.message;
        const recorded_call shown = rec.backend.boxes()[0];
        EXPECT_THAT(shown, box(c.message, "qz read_prog()", mb_icon::exclamation));
        EXPECT_EQ(shown.buttons, mb_buttons::ok);
        EXPECT_FALSE(shown.has_owner);
        // The reader keeps the same text that the box showed, so a caller can still get at it
        // afterwards.
        EXPECT_EQ(message, c.message);
    }
}

TEST(ScriptLexer, IntegersOutsideSixteenBitsStopReadingWithTheirLine) {
    struct range_case {
        std::string text;
        size_t tokens_before;  // tokens given before the error
        int line;
    };
    // Several values would look harmless if they wrapped: 65537 is 1 in 16 bits, 4294967297 is 1
    // in 32 bits, and 18446744073709551619 is 3 in 64 bits. The check must therefore hold while
    // the digits are being added up, whatever their number. Digits in a comment or a string are
    // not integers and pass.
    const range_case cases[] = {
        {"32768", 0, 1},
        {"-32769", 0, 1},
        {"65537", 0, 1},
        {"size = 70000", 2, 1},
        {"vote = 1 65535 3", 3, 1},
        {"\n\n40000\n", 0, 3},
        {"4294967297", 0, 1},
        {"-18446744073709551619", 0, 1},
        {std::string(3000, '9'), 0, 1},
        {"# 70000 in a comment\n\"70000\" 70000", 1, 2},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.text);
        recording_scope rec;
        auto tokens = lex_all(c.text);
        // The error is itself a token in the list, hence the one added: size = 70000 gives two
        // tokens and then the error.
        ASSERT_EQ(tokens.size(), c.tokens_before + 1);
        EXPECT_EQ(tokens.back().code, token_lexical_error);
        EXPECT_THAT(rec.backend.boxes(), ElementsAre(box("integer out of range, line " + std::to_string(c.line) + ".\n",
                                                         "qz read_prog()", mb_icon::exclamation)));
    }
}

// A real beyond the largest float stops reading as an integer out of range
// does; the largest float itself, and reals too small for one, are read.
TEST(ScriptLexer, RealsBeyondAFloatStopReadingWithTheirLine) {
    // The largest float is about 3.4028235e38, so 3.5e38 is just past it on the negative side. The
    // last case is also beyond a double, so overflow in a wider type has to be caught as well.
    const struct {
        std::string text;
        size_t tokens_before;
        int line;
    } cases[] = {
        {"1.e39", 0, 1},
        {"largest = 1.5 -3.5e38", 3, 1},
        {"\n3." + std::string(60, '9') + "e38", 0, 2},
        {"1.0e999999", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recording_scope rec;
        auto tokens = lex_all(c.text);
        ASSERT_EQ(tokens.size(), c.tokens_before + 1);
        EXPECT_EQ(tokens.back().code, token_lexical_error);
        EXPECT_THAT(rec.backend.boxes(), ElementsAre(box("real out of range, line " + std::to_string(c.line) + ".\n",
                                                         "qz read_prog()", mb_icon::exclamation)));
    }
    recording_scope rec;
    auto tokens = lex_all("3.4028235e38 1.e-60 -3.4028235e38");
    // Three reals and the end.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST(ScriptLexer, LineNumbersPastSixteenBitsDoNotWrap) {
    recording_scope rec;
    auto tokens = lex_all(std::string(70000, '\n') + "tree\n\x01");
    ASSERT_EQ(tokens.back().code, token_lexical_error);
    ASSERT_EQ(rec.backend.boxes().size(), 1u);
    EXPECT_EQ(rec.backend.boxes()[0].text, "unrecognized character '\x01', line 70002.\n");
}

// Asking again after the end is allowed and gives the end each time, so a caller that looks ahead
// need not remember that it was reached.
TEST(ScriptLexer, EndOfInputRepeats) {
    file_ptr f = text_stream("vote");
    script_reader reader;
    script_reader_start(reader, f.get());
    EXPECT_EQ(next_script_token(reader), token_vote);
    EXPECT_EQ(next_script_token(reader), token_end);
    EXPECT_EQ(next_script_token(reader), token_end);
    EXPECT_EQ(next_script_token(reader), token_end);
}

TEST(ScriptLexer, ReadersOfTwoStreamsKeepTheirOwnPlace) {
    file_ptr a = text_stream("vote\n\n= 3");
    file_ptr b = text_stream("tree 7");
    script_reader first, second;
    script_reader_start(first, a.get());
    script_reader_start(second, b.get());
    EXPECT_EQ(next_script_token(first), token_vote);
    EXPECT_EQ(next_script_token(second), token_tree);
    EXPECT_EQ(next_script_token(first), token_equals);
    EXPECT_EQ(next_script_token(second), token_integer);
    EXPECT_EQ(next_script_token(first), token_integer);
    EXPECT_EQ(first.token_value.integer, 3);
    EXPECT_EQ(second.token_value.integer, 7);
    EXPECT_EQ(first.script_line, 3);
    EXPECT_EQ(second.script_line, 1);
    // A reader started again begins afresh.
    std::rewind(b.get());
    // The caller rewinds the stream, which had been read as far as its 7; the start sets the
    // reader's line back from 3 to 1.
    script_reader_start(first, b.get());
    EXPECT_EQ(next_script_token(first), token_tree);
    EXPECT_EQ(first.script_line, 1);
}

TEST(ScriptLexer, OverlongTokensAreCutNotOverrun) {
    std::string name(3000, 'n');
    // The number's value counts every digit, also those the text drops.
    auto tokens = lex_all("\"" + name + "\" " + std::string(2999, '0') + "7 " + std::string(2000, 'w') + " 5");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0], string(std::string(token_text_limit, 'n')));
    EXPECT_EQ(tokens[1], integer(7));
    EXPECT_EQ(tokens[2].code, token_other);
    EXPECT_EQ(tokens[3], integer(5));
}

// The blank test also counts lines: given a line feed it moves script_line from 4 to 5. It should
// therefore be called once for each character read, or later messages name the wrong line.
TEST(ScriptLexer, CharacterClasses) {
    script_reader reader;
    for (int c : {' ', '\t', '\0'}) EXPECT_EQ(is_script_space(reader, c), 1) << c;
    for (int c : {int{'\r'}, int{'a'}, int{'#'}, 0xA0}) EXPECT_EQ(is_script_space(reader, c), 0) << c;
    reader.script_line = 4;
    EXPECT_EQ(is_script_space(reader, '\n'), 1);
    EXPECT_EQ(reader.script_line, 5);
    for (int c : {'0', '9', 'e', 'E', '+', '-'}) EXPECT_EQ(is_real_char(c), 1) << c;
    // The point is not in this class, which is what makes a second point end a real.
    for (int c : {'.', 'f', 'x', ' '}) EXPECT_EQ(is_real_char(c), 0) << c;
}

}  // namespace
