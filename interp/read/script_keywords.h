// The words and marks of the script language and their token codes, for
// the reader and for anything else that must know a keyword when it sees
// one (the editor's highlighter).
#pragma once

#include <cstdint>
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
    token_ranges = 288,
    token_with = 289,    // "with header" / "without header" after a data file's name
    token_without = 290,
    token_header = 291,
};

struct script_keyword {
    std::string_view text;
    int16_t code;
};

// Searched from the first entry to the last.
constexpr script_keyword script_keywords[] = {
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
    {"...", token_repeat},          {"ranges", token_ranges},
    {"with", token_with},           {"without", token_without},
    {"header", token_header},
};

// Code of the keyword or mark equal to `text` (case matters), or token_other.
constexpr int16_t lookup_keyword(std::string_view text) {
    for (const script_keyword& k : script_keywords)
        if (k.text == text) return k.code;
    return token_other;
}
