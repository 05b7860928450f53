// The model of a completed run as a self-contained C99 source file.
#include "interp/outputs/c_export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/heap_shortage.h"
#include "platform/whole_file.h"


namespace {

// The evaluation, fixed for every model but for the pieces that only a
// code keeping the bits the trees read needs; it reads the tables and
// macros written before it. Each step repeats what testing and the library
// do: values held as 32-bit floats, widened to 64 bits; the encoding's
// tests in their order, in extended precision; every tree of a group
// evaluated; a bit set by a strict majority; the lowest of equally near
// levels. The vectors of a code kept whole:
constexpr const char* c_vectors = R"(
/* Flips the bits that `level` changes in the vector of the level below it. */
static void qz_flip(const struct qz_code *code, int level, unsigned char bits[])
{
    const unsigned long first = code->flip_bits + (unsigned long)(level - 1) * (unsigned long)code->flips;
    int i;
    for (i = 0; i < code->flips; ++i)
        bits[qz_flips[first + (unsigned long)i]] ^= 1;
}

/* The vector of `level` in `code`, one byte a bit. */
static void qz_vector(const struct qz_code *code, int level, unsigned char bits[])
{
    const unsigned long bytes = (unsigned long)(code->width + 7) / 8;
    const unsigned long start = code->vectors + (code->flips ? 0 : (unsigned long)level * bytes);
    int i;
    for (i = 0; i < code->width; ++i)
        bits[i] = (unsigned char)((qz_vectors[start + (unsigned long)(i / 8)] >> (i % 8)) & 1);
    for (i = 1; code->flips && i <= level; ++i)
        qz_flip(code, i, bits);
}

)";

// The bits of a domain code that keeps only those the trees read.
constexpr const char* c_read_bits = R"(/* The bits of `level`'s vector that the trees read, in a code that keeps
   only those: each is its value at level 0, changed at every level where
   it changes up to `level`. */
static void qz_read_bits(const struct qz_code *code, int level, unsigned char bits[])
{
    const struct qz_read *read = qz_reads + code->vectors;
    unsigned long r, k;
    int value, at;
    for (r = 0; r < code->flip_bits; ++r, ++read) {
        value = read->start;
        at = 0;
        for (k = read->first; k < read->first + read->count && (at += qz_changes[k]) <= level; ++k)
            value ^= 1;
        bits[read->bit] = (unsigned char)value;
    }
}

)";

// Encoding, decoding and walking the trees, up to the domain values.
constexpr const char* c_encoding = R"(/* The level of a value. A width-1 code: 1 above the middle of the range.
   Any other: the end levels outside the range and at its top, else the step
   the value falls in, counted in extended precision. */
static int qz_encode(float value, const struct qz_code *code)
{
    const double x = (double)value;
    const int last = code->count - 1;
    long double quotient;
    if (code->width == 1)
        return (long double)x > ((long double)code->low + (long double)code->high) / (long double)2.0f;
    if (x < (double)code->low)
        return 0;
    if (x > (double)code->high || x == (double)code->high)
        return last;
    quotient = ((long double)x - (long double)code->low) / (long double)code->step;
    if (!(quotient >= 0))
        return 0;
    if (quotient >= last)
        return last;
    return (int)quotient;
}

/* The level whose vector is nearest to the bits (one byte a bit); the
   lowest of equally near levels. */
static int qz_decode(const unsigned char bits[], const struct qz_code *code)
{
    unsigned char vector[QZ_WIDEST_CODE];
    int best_distance = code->width, best_level = 0, level, i, distance;
    if (code->width == 1)
        return bits[0];
    for (level = 0; level < code->count; ++level) {
        if (level > 0 && code->flips)
            qz_flip(code, level, vector);
        else
            qz_vector(code, level, vector);
        distance = 0;
        for (i = 0; i < code->width; ++i)
            distance += bits[i] != vector[i];
        if (distance < best_distance) {
            best_distance = distance;
            best_level = level;
        }
    }
    return best_level;
}

/* The output of tree t for the input bits (one byte a bit). */
static int qz_tree(int t, const unsigned char input[])
{
    const unsigned long first = qz_tree_first[t];
    unsigned long entry = 0, at;
    int value;
    for (;;) {
        at = 3 * (first + entry);
        value = input[qz_tree_entries[at] >> 1] ^ (int)(qz_tree_entries[at] & 1);
        entry = qz_tree_entries[at + 1 + (unsigned long)value];
        if (entry == 0)
            return value;
    }
}

/* A value as the 32-bit float qz holds; beyond the largest float the
   conversion rounds to infinity. */
static float qz_float(double x)
{
    if (x >= 0x1.ffffffp127)
        return HUGE_VALF;
    if (x <= -0x1.ffffffp127)
        return -HUGE_VALF;
    return (float)x;
}

void qz_model_predict(const double domain[], double codomain[], int levels[])
{
)";

// The input bits from the domain values, for codes kept whole.
constexpr const char* c_domain_whole = R"(    unsigned char input[QZ_INPUT_BITS + 1], output[QZ_WIDEST_CODE];
    int c, i, j, level, votes, at = 0, t = 0;
    const struct qz_code *code;
    for (c = 0; c < QZ_MODEL_DOMAIN_COUNT; ++c) {
        code = &qz_codes[c];
        qz_vector(code, qz_encode(qz_float(domain[c]), code), input + at);
        at += code->width;
    }
)";

// The same where some domain code keeps only the bits the trees read; the
// bits no tree reads stay 0.
constexpr const char* c_domain_read = R"(    unsigned char input[QZ_INPUT_BITS + 1] = {0}, output[QZ_WIDEST_CODE];
    int c, i, j, level, votes, at = 0, t = 0;
    const struct qz_code *code;
    for (c = 0; c < QZ_MODEL_DOMAIN_COUNT; ++c) {
        code = &qz_codes[c];
        level = qz_encode(qz_float(domain[c]), code);
        if (code->flips < 0)
            qz_read_bits(code, level, input + at);
        else
            qz_vector(code, level, input + at);
        at += code->width;
    }
)";

// The trees' votes and the codomain values, and the program of QZ_MODEL_MAIN.
constexpr const char* c_decoding = R"(    input[QZ_INPUT_BITS] = 0; /* read by leaves outside the input */
    for (c = 0; c < QZ_MODEL_CODOMAIN_COUNT; ++c) {
        code = &qz_codes[QZ_MODEL_DOMAIN_COUNT + c];
        for (i = 0; i < code->width; ++i) {
            votes = 0;
            for (j = 0; j < QZ_VOTE; ++j)
                votes += qz_tree(t++, input);
            output[i] = (unsigned char)(votes > QZ_VOTE / 2);
        }
        level = qz_decode(output, code);
        codomain[c] = (double)code->low + (double)code->step * level;
        levels[c] = level;
    }
}

#ifdef QZ_MODEL_MAIN

static int qz_is_real_char(int c)
{
    return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '+' || c == '-';
}

/* A field as a number of a script: a real number (digits, a point and
   what may follow it) is the float of its longest leading part that is a
   number; anything else, an integer among them, must be a number that
   strtof reads whole. 1 when the field is a number. */
static int qz_read_value(const char *field, float *value)
{
    const char *p = field + (*field == '-');
    char *end;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == '.' && (*field == '-' || (*field >= '0' && *field <= '9'))) {
        ++p;
        while (qz_is_real_char(*p))
            ++p;
        if (*p == '\0') {
            *value = strtof(field, &end);
            if (end == field)
                *value = 0;
            return 1;
        }
    }
    *value = strtof(field, &end);
    return end != field && *end == '\0';
}

/* One example a line: the domain values separated by blanks. Lines without
   values are passed over. */
int main(void)
{
    double domain[QZ_MODEL_DOMAIN_COUNT + 1], codomain[QZ_MODEL_CODOMAIN_COUNT];
    int levels[QZ_MODEL_CODOMAIN_COUNT], count = 0, length = 0, ch, c;
    char field[1000]; /* qz keeps 999 characters of a number */
    long line = 1;
    float value;
    do {
        ch = getchar();
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != EOF) {
            if (length < 999)
                field[length++] = (char)ch;
            continue;
        }
        if (length > 0) {
            field[length] = '\0';
            length = 0;
            if (count == QZ_MODEL_DOMAIN_COUNT || !qz_read_value(field, &value)) {
                fprintf(stderr, "line %ld: %s\n", line,
                        count == QZ_MODEL_DOMAIN_COUNT ? "more values than domain columns" : "not a number");
                return 1;
            }
            domain[count++] = (double)value;
        }
        if ((ch == '\n' || ch == EOF) && count > 0) {
            if (count < QZ_MODEL_DOMAIN_COUNT) {
                fprintf(stderr, "line %ld: fewer values than domain columns\n", line);
                return 1;
            }
            qz_model_predict(domain, codomain, levels);
            for (c = 0; c < QZ_MODEL_CODOMAIN_COUNT; ++c)
                printf("%s%f\t%d", c > 0 ? "\t" : "", codomain[c], levels[c]);
            printf("\n");
            count = 0;
        }
        if (ch == '\n')
            ++line;
    } while (ch != EOF);
    return fflush(stdout) == 0 ? 0 : 1;
}

#endif
)";

// A float as a C constant of exactly its value.
std::string c_float(float f) {
    // A NaN or an infinity has no literal in C; these macros come from math.h, which the written
    // file includes in every case.
    if (std::isnan(f)) return "NAN";
    if (std::isinf(f)) return f > 0 ? "HUGE_VALF" : "-HUGE_VALF";
    // Hexadecimal notation keeps every bit of the float, where a short decimal could round: 0.5
    // becomes 0x1p-1f. The conversion to double is exact, and the trailing f makes the constant a
    // float again.
    return format_text("%af", static_cast<double>(f));
}

// The script's path as it may stand in a comment.
std::string comment_text(const char* text) {
    // A null path gives an empty text.
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Anything but printable ASCII becomes a question mark, byte by byte, so a line break in
        // the path cannot break the comment's layout.
        char ch = *p >= 32 && *p <= 126 ? *p : '?';
        if (ch == '/' && !out.empty() && out.back() == '*') out += ' ';
        out += ch;
    }
    return out;
}

// Values of a table, written as the body of its initializer list.
class c_values {
public:
    void put(unsigned long value) { values_.push_back(value); }
    void append(const c_values& more) { values_.insert(values_.end(), more.values_.begin(), more.values_.end()); }
    unsigned long count() const { return static_cast<unsigned long>(values_.size()); }
    // Callers use this to choose the narrowest element type that holds the whole table; an empty
    // table gives 0.
    unsigned long largest() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
    // 24 values a line.
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < values_.size(); ++i) {
            // The separator goes before each value but the first, so the list has no trailing
            // comma. Value 24, the 25th, starts the second line.
            if (i > 0) out += i % 24 == 0 ? ",\n" : ",";
            out += std::to_string(values_[i]);
        }
        return out;
    }

private:
    // Held as numbers until text() is called, so that count() can serve as the index at which the
    // next code's values will start.
    std::vector<unsigned long> values_;
};

// The bits of every level of a code, one byte a bit.
std::vector<std::vector<uint8_t>> code_bits(const kelva_code& code) {
    // The outer index is the level and the inner one the bit. Having one byte a bit lets the
    // functions below compare neighbouring levels bit by bit.
    std::vector<std::vector<uint8_t>> levels(static_cast<size_t>(code.vector_count));
    for (int16_t level = 0; level < code.vector_count; ++level)
        for (int16_t i = 0; i < code.width; ++i)
            levels[static_cast<size_t>(level)].push_back(static_cast<uint8_t>(bitvec_get(i, &code.vectors[level])));
    return levels;
}

// Packs bits eight to a byte, the lowest bit first, as qz_vector in the written file unpacks them:
// 1, 0, 1, 1 becomes 1 + 4 + 8 = 13. A last byte that is not full has zeros on top, so each vector
// begins on a byte of its own. qz_vector relies on that when it multiplies the level by the bytes
// of a vector.
void put_packed(c_values& out, const std::vector<uint8_t>& bits) {
    for (size_t byte = 0; byte < (bits.size() + 7) / 8; ++byte) {
        unsigned long value = 0;
        for (size_t bit = 0; bit < 8 && byte * 8 + bit < bits.size(); ++bit)
            value |= static_cast<unsigned long>(bits[byte * 8 + bit]) << bit;
        out.put(value);
    }
}

// The number of bits in which every level differs from the one below it,
// when that is one number (as in a random walk), else 0.
int uniform_flips(const std::vector<std::vector<uint8_t>>& levels) {
    int flips = 0;
    // Starts at level 1, as level 0 has none below it; a code of a single level therefore gives 0.
    for (size_t l = 1; l < levels.size(); ++l) {
        int d = 0;
        for (size_t i = 0; i < levels[l].size(); ++i) d += levels[l][i] != levels[l - 1][i];
        // Two equal neighbours also end the search, because 0 is the mark for "not uniform".
        // Levels 000, 011, 110 differ by 2 and 2 bits and give 2; levels 000, 011, 111 differ by 2
        // and then 1 and give 0.
        if (d == 0 || (flips != 0 && d != flips)) return 0;
        flips = d;
    }
    return flips;
}

// Which input bits the leaves of the model's trees read (a bit outside the
// input is left out: the C file reads a 0 for it).
std::vector<bool> bits_read(const prog_record& p) {
    // Indexed by position in the joined input, where the domain columns' codes follow one another;
    // a negative bit count is taken as 0.
    std::vector<bool> read(static_cast<size_t>(std::max<int16_t>(p.input_bits, 0)), false);
    for_each_tree(p, tree_order::testing, [&](int16_t, int16_t, const kelva_node* tree) {
        if (tree)
            for_each_node_preorder(tree, [&](const kelva_node* node) {
                // The range check keeps the index inside `read`. In the written file such leaves
                // are served by the extra element input[QZ_INPUT_BITS], which is set to 0.
                if (node->kind == LEAF && node->bit_index >= 0 && node->bit_index < p.input_bits)
                    read[static_cast<size_t>(node->bit_index)] = true;
                return true;
            });
    });
    return read;
}

// A domain code as the trees read it: a record for each bit they read (its
// place, its value at level 0, where its changes start and how many there
// are) and the levels at which each such bit changes, each as its distance
// from the one before (the first from level 0).
struct read_form {
    // Every record brings its own separator in front, so the records of several codes can simply
    // be joined; write_codes drops the very first comma.
    std::string records;
    c_values changes;
    unsigned long count = 0;
};

// `offset` is the place of the code's first bit in the joined input, by which `read` is indexed.
// `first_change` is the number of changes already gathered from earlier codes; adding it makes
// each record's start an index into the one qz_changes table that all codes share.
read_form read_bits_form(const std::vector<std::vector<uint8_t>>& levels, const std::vector<bool>& read,
                         size_t offset, unsigned long first_change) {
    read_form form;
    for (size_t i = 0; !levels.empty() && i < levels[0].size(); ++i) {
        if (!read[offset + i]) continue;
        const unsigned long first = first_change + form.changes.count();
        size_t last = 0;
        for (size_t l = 1; l < levels.size(); ++l)
            if (levels[l][i] != levels[l - 1][i]) {
                // Distances instead of level numbers keep the values small, so they print shorter
                // and may fit a narrower type. A bit that is 0, 0, 1, 1, 0 at levels 0 to 4
                // changes at 2 and 4 and is stored as 2, 2. For level 3 qz_read_bits adds up 2,
                // flips the bit to 1, reaches 4, which is past 3, and stops with 1.
                form.changes.put(l - last);
                last = l;
            }
        // The last number is the count of changes this bit added. It is 0 for a bit that has the
        // same value at every level, whose start value then holds throughout.
        form.records += format_text("%s{%zu, %d, %lu, %lu}", form.count % 4 == 0 ? ",\n" : ", ", i, levels[0][i],
                                    first, first_change + form.changes.count() - first);
        ++form.count;
    }
    return form;
}

// The code tables. A code's vectors are packed, level by level, or (where
// that is shorter) the vector of level 0 is packed and, for each further
// level, the bits it flips are listed. Where it is shorter still, a domain
// code keeps only the bits that the trees read (flips -1); `keeps_read`
// tells whether one does.
bool write_codes(FILE* stream, const prog_record& p, bool& keeps_read) {
    const std::vector<bool> read = bits_read(p);
    c_values vectors, flip_bits, changes;
    std::string records, read_records;
    // `widest` starts at 1 so that the arrays sized by QZ_WIDEST_CODE have at least one element
    // and `widest - 1` below cannot wrap.
    unsigned long widest = 1, reads = 0;
    // Place of the current domain column's first bit in the joined input.
    size_t offset = 0;
    for (int16_t c = 0; c < p.column_count; ++c) {
        const kelva_code& code = p.codes[c];
        const std::vector<std::vector<uint8_t>> levels = code_bits(code);
        c_values packed, first, flipped;
        for (const auto& bits : levels) put_packed(packed, bits);
        int flips = uniform_flips(levels);
        if (flips > 0) {
            put_packed(first, levels[0]);
            // Each level adds exactly `flips` places, so the list for level l starts at (l - 1) *
            // flips, which is how qz_flip finds it without an index table. It also lets qz_decode
            // step from one level to the next by a few flips instead of unpacking a whole vector.
            for (size_t l = 1; l < levels.size(); ++l)
                for (size_t i = 0; i < levels[l].size(); ++i)
                    if (levels[l][i] != levels[l - 1][i]) flipped.put(i);
            // The forms are compared by the characters they take in the file, not by their number
            // of values. A code of 64 levels and 256 bits packs into 2048 bytes, while 6 flips a
            // level need 32 bytes and 63 * 6 = 378 places. On a tie the packed form stays.
            if (first.text().size() + flipped.text().size() >= packed.text().size()) flips = 0;
        }
        const std::string range =
            c_float(code.low) + ", " + c_float(code.high) + ", " + c_float(code.step) + ", ";
        // The last column's record takes no comma after it, whichever form it has.
        const char* comma = c + 1 < p.column_count ? "," : "";
        if (c < p.domain_count) {
            // The count must be taken before this code's changes are appended, as it becomes the
            // start index in the records.
            const read_form form = read_bits_form(levels, read, offset, changes.count());
            // Advances before the form is chosen, because the `continue` below would otherwise
            // skip it and shift the bits of every later column. Only domain columns count, as the
            // trees' input holds no codomain bits.
            offset += static_cast<size_t>(code.width);
            const size_t whole = flips > 0 ? first.text().size() + flipped.text().size() : packed.text().size();
            // Must be shorter than the better of the two whole forms. Codomain columns never get
            // here: qz_decode compares the answer with complete vectors, so all their bits are
            // needed.
            if (form.records.size() + form.changes.text().size() < whole) {
                // With flips -1 the last two fields change their meaning: `vectors` is the index
                // of the code's first record in qz_reads and `flip_bits` the number of its
                // records. qz_read_bits reads them that way.
                records += format_text("{%s%d, %d, -1, %lu, %lu}%s\n", range.c_str(), code.vector_count, code.width,
                                       reads, form.count, comma);
                read_records += form.records;
                changes.append(form.changes);
                reads += form.count;
                continue;
            }
        }
        // Both counts are start indexes, so this record must be made before the code's own values
        // are appended. For a packed code the second one is not used.
        records += format_text("{%s%d, %d, %d, %lu, %lu}%s\n", range.c_str(), code.vector_count, code.width, flips,
                               vectors.count(), flip_bits.count(), comma);
        vectors.append(flips > 0 ? first : packed);
        if (flips > 0) flip_bits.append(flipped);
        // A code in the read form does not count here. QZ_WIDEST_CODE sizes only the output bits
        // and the vector in qz_decode, both of which hold codomain codes, and codomain codes
        // always come this way.
        if (static_cast<unsigned long>(code.width) > widest) widest = static_cast<unsigned long>(code.width);
    }
    if (flip_bits.count() == 0) flip_bits.put(0);  // no array is empty
    keeps_read = reads > 0;

    std::string text = format_text(
        "/* The code of every column, domain columns first: range, step, number of\n"
        "   levels, width, and its vectors. With flips 0 the vector of each level\n"
        "   is in qz_vectors from `vectors` on; otherwise only that of level 0 is,\n"
        "   and each further level flips `flips` bits of the level below it, listed\n"
        "   in qz_flips from `flip_bits` on. A vector takes (width + 7) / 8 bytes;\n"
        "   bit i is in byte i / 8 under the mask 1 << i %% 8.%s */\n"
        "struct qz_code { float low, high, step; int count, width, flips; unsigned long vectors, flip_bits; };\n"
        "static const struct qz_code qz_codes[%d] = {\n",
        keeps_read ? "\n   With flips -1 (domain columns only) the code keeps only the bits that\n"
                     "   the trees read: `flip_bits` records in qz_reads from `vectors` on."
                   : "",
        p.column_count);
    text += records;
    text += format_text("};\nstatic const unsigned char qz_vectors[%lu] = {\n", vectors.count());
    text += vectors.text();
    // `widest - 1` is the highest bit place that a flip list can hold, since codes with such lists
    // were counted in `widest`. Widths up to 256 therefore fit an unsigned char.
    text += format_text("\n};\nstatic const %s qz_flips[%lu] = {\n", widest - 1 <= 0xFF ? "unsigned char" : "unsigned short",
                        flip_bits.count());
    text += flip_bits.text();
    if (keeps_read) {
        text += format_text(
            "\n};\n/* A bit that the trees read: its place in the vector, its value at level\n"
            "   0, and the `count` levels at which it changes, in qz_changes from `first`\n"
            "   on, each as its distance from the one before (the first from 0). */\n"
            "struct qz_read { int bit, start; unsigned long first, count; };\n"
            "static const struct qz_read qz_reads[%lu] = {",
            reads);
        // Drops the comma in front of the first record. Each code's first record begins with a
        // comma and a line break, so the list then opens on a new line.
        text += read_records.substr(1);
        // When every bit read is constant there are no changes, but a C array needs an element.
        // The 0 is not read, as all the records then have a count of 0.
        if (changes.count() == 0) changes.put(0);
        // A distance can be as large as the number of levels less one, so the type follows the
        // largest one stored: 255 still fits a byte, 256 takes a short.
        text += format_text("\n};\nstatic const %s qz_changes[%lu] = {\n",
                            changes.largest() <= 0xFF ? "unsigned char" : "unsigned short", changes.count());
        text += changes.text();
    }
    // Closes whichever table came last, qz_flips or qz_changes.
    text += format_text("\n};\n\n#define QZ_WIDEST_CODE %lu\n", widest);
    // The tables are gathered in memory and written in one call; a short write gives false.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace

// Writes the whole C file from the program record and returns 0, or 1 when any write failed. The
// order matters because C needs a name declared before its use: the includes and macros first,
// then the code tables, the trees' tables, and last the functions that read them.
int write_c_model(FILE* stream, const char* script_path, uint32_t seed) {
    const prog_record& p = prog;
    bool ok = std::fprintf(stream,
                           "/* The model that qz trained from the script \"%s\" with seed %u.\n"
                           "\n"
                           "   void qz_model_predict(const double domain[], double codomain[], int levels[])\n"
                           "   computes for one example of QZ_MODEL_DOMAIN_COUNT domain values the value\n"
                           "   and the level of each of the QZ_MODEL_CODOMAIN_COUNT codomain columns\n"
                           "   exactly as qz computes them for a test example. Compiled with\n"
                           "   -DQZ_MODEL_MAIN the file is a program that reads one example a line from\n"
                           "   standard input (the domain values, separated by blanks) and writes a\n"
                           "   line for each: every codomain column's value (\"%%f\"), a tab and its\n"
                           "   level, the columns separated by tabs. */\n"
                           "\n"
                           "#ifdef QZ_MODEL_MAIN\n"
                           "#include <stdio.h>\n"
                           "#include <stdlib.h>\n"
                           "#endif\n"
                           "#include <math.h>\n"
                           "\n"
                           "#define QZ_MODEL_DOMAIN_COUNT %d\n"
                           "#define QZ_MODEL_CODOMAIN_COUNT %d\n"
                           "\n"
                           "void qz_model_predict(const double domain[], double codomain[], int levels[]);\n"
                           "\n"
                           "/* Bits of the domain columns' codes joined; trees per output bit. */\n"
                           "#define QZ_INPUT_BITS %d\n"
                           "#define QZ_VOTE %d\n"
                           "\n",
                           comment_text(script_path).c_str(), seed, p.domain_count, p.codomain_count,
                           p.input_bits, p.vote_count) >= 0;
    bool keeps_read = false;
    // The call stands before `ok` so that it runs even after an earlier failure; the failure is
    // kept and `keeps_read` is set in any case.
    ok = write_codes(stream, p, keeps_read) && ok;

    // The trees in the order testing evaluates them: output bit by output
    // bit, the votes of each in turn.
    std::vector<const kelva_node*> trees;
    // qz_model_predict numbers the trees with one running counter over columns, bits and votes, so
    // a tree's place in this list is its number there. With 3 votes a bit, the third output bit is
    // voted on by trees 6, 7 and 8. Any other order would give votes to the wrong bits without an
    // error.
    for_each_tree(p, tree_order::testing, [&](int16_t, int16_t, const kelva_node* tree) { trees.push_back(tree); });
    ok = kelva_write_fast_c(stream, trees.data(), static_cast<int>(trees.size()), p.input_bits, "qz_tree") == 0 &&
         ok;
    // `keeps_read` chooses two pieces that belong together: c_domain_read calls qz_read_bits,
    // which c_read_bits defines, and that function needs the qz_reads and qz_changes tables that
    // write_codes writes only in this case. The pieces follow one another as one text, since
    // c_encoding ends inside the body of qz_model_predict, the domain piece holds its
    // declarations, and c_decoding closes it.
    for (const char* piece : {c_vectors, keeps_read ? c_read_bits : "", c_encoding,
                              keeps_read ? c_domain_read : c_domain_whole, c_decoding})
        ok = (*piece == 0 || std::fputs(piece, stream) >= 0) && ok;
    return ok ? 0 : 1;
}

// Describes the C file as an output whose text is made on demand. The function inside holds its
// own copies of the path and the seed, so it does not depend on the caller's strings. The model is
// not copied: write_c_model reads the program record when the function is called, so the record
// must still hold the trained trees then.
run_output c_model_output(const std::string& path, const std::string& script_path, uint32_t seed) {
    run_output output{{"the C file", path}, [script_path, seed](std::string& text) {
                          memory_stream made;
                          // A stream that could not be made and a write that failed both give EIO;
                          // an error reported by made.text() below replaces it.
                          int error =
                              made.stream() && write_c_model(made.stream(), script_path.c_str(), seed) == 0
                                  ? 0
                                  : EIO;
                          std::string_view whole;
                          if (int stream_error = made.text(whole)) error = stream_error;
                          // A stream in memory fails only for lack of memory.
                          if (error != 0) platform_heap_short();
                          // `text` is changed only on success. `whole` is a view that owns
                          // nothing, so its characters are copied while `made` still exists.
                          if (error == 0) text.assign(whole);
                          return error;
                      }};
    output.tried_before_run = true;
    return output;
}
