// The model of a completed run as a self-contained C99 source file.
#include "interp/c_export.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "platform/whole_file.h"

// Turns the model held in the global `prog` into C source text and puts it at `c_export_path`.
// `write_c_model` sends four pieces to one stream, in the order a C compiler needs them: a header
// with the macros, the code tables, the tree tables, and last the fixed evaluation text that uses
// all of these. `export_c_model` gathers that text in memory first and hands it to the file writer
// only when no step failed, with the outcome left in `c_export_written`. `c_export_writable` is
// the question to ask beforehand. The tables and the evaluation text share one column order, one
// tree order and one bit layout, so a change to either side needs the matching change in the
// other.
std::optional<std::string> c_export_path;
int16_t c_export_written = 0;

namespace {

// The evaluation, fixed for every model: it reads the tables and macros
// written before it. Each step repeats what testing and the library do:
// values held as 32-bit floats, widened to 64 bits; the encoding's tests
// in their order, in extended precision; every tree of a group evaluated;
// a bit set by a strict majority; the lowest of equally near levels.
constexpr const char* c_evaluation = R"(
/* Bit i of the vector of `level` in `code`. */
static int qz_vector_bit(const struct qz_code *code, int level, int i)
{
    const unsigned long bytes = (unsigned long)(code->width + 7) / 8;
    const unsigned char byte = qz_vectors[code->vectors + (unsigned long)level * bytes + (unsigned long)(i / 8)];
    return (byte >> (i % 8)) & 1;
}

/* The level of a value. A width-1 code: 1 above the middle of the range.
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
    int best_distance = code->width, best_level = 0, level, i, distance;
    if (code->width == 1)
        return bits[0];
    for (level = 0; level < code->count; ++level) {
        distance = 0;
        for (i = 0; i < code->width; ++i)
            distance += bits[i] != qz_vector_bit(code, level, i);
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
    unsigned char input[QZ_INPUT_BITS + 1], output[QZ_WIDEST];
    int c, i, j, level, votes, at = 0, t = 0;
    const struct qz_code *code;
    for (c = 0; c < QZ_MODEL_DOMAIN_COUNT; ++c) {
        code = &qz_codes[c];
        level = qz_encode(qz_float(domain[c]), code);
        for (i = 0; i < code->width; ++i)
            input[at++] = (unsigned char)qz_vector_bit(code, level, i);
    }
    input[QZ_INPUT_BITS] = 0; /* read by leaves outside the input */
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
    // NaN and the infinities have no literal in C, and "%a" would print them as words. The macros
    // used instead come from math.h, which the generated file includes in both of its forms.
    if (std::isnan(f)) return "NAN";
    if (std::isinf(f)) return f > 0 ? "HUGE_VALF" : "-HUGE_VALF";
    // Hexadecimal notation carries every bit of the float, and the trailing f makes the constant a
    // float rather than a double: 0.1f comes out as 0x1.99999ap-4f. The widening to double is
    // exact, so nothing is rounded on the way.
    return format_text("%af", static_cast<double>(f));
}

// The script's path as it may stand in a comment.
std::string comment_text(const char* text) {
    std::string out;
    // A null path is taken as an empty one, so the header then shows empty quotes.
    for (const char* p = text ? text : ""; *p; ++p) {
        char ch = *p >= 32 && *p <= 126 ? *p : '?';
        if (ch == '/' && !out.empty() && out.back() == '*') out += ' ';
        out += ch;
    }
    return out;
}

// Where each code's vectors start in the joined table of vector bytes.
std::vector<unsigned long> vector_starts(const prog_record& p) {
    std::vector<unsigned long> starts;
    unsigned long at = 0;
    for (int16_t c = 0; c < p.column_count; ++c) {
        starts.push_back(at);
        const kelva_code& code = p.codes[c];
        // Each vector takes whole bytes, the width rounded up. A code of 4 vectors and width 10
        // needs 4 * 2 = 8 bytes; with a width-1 code of 2 vectors after it the starts are 0, 8 and
        // a closing 10.
        at += static_cast<unsigned long>(code.vector_count) * static_cast<unsigned long>((code.width + 7) / 8);
    }
    // One entry more than there are columns: the last is the total, which `write_codes` uses as
    // the size of the byte table.
    starts.push_back(at);
    return starts;
}

// Builds both tables as one string and writes it in a single call; the result is true only when
// the stream took every byte. Rows follow the order of `p.codes`, which the evaluation relies on:
// it finds codomain column c at index QZ_MODEL_DOMAIN_COUNT + c.
bool write_codes(FILE* stream, const prog_record& p) {
    const std::vector<unsigned long> starts = vector_starts(p);
    std::string text = format_text(
        "/* The code of every column, domain columns first: range, step, number of\n"
        "   levels, width, and where its vectors start in qz_vectors. A vector takes\n"
        "   (width + 7) / 8 bytes; bit i is in byte i / 8 under the mask 1 << i %% 8. */\n"
        "struct qz_code { float low, high, step; int count, width; unsigned long vectors; };\n"
        "static const struct qz_code qz_codes[%d] = {\n",
        p.column_count);
    for (int16_t c = 0; c < p.column_count; ++c) {
        const kelva_code& code = p.codes[c];
        // The initializer is positional, so these values must stay in the order of the struct's
        // fields in the text above. The strings from `c_float` are temporaries that last until the
        // end of this statement, long enough for `format_text` to read them.
        text += format_text("{%s, %s, %s, %d, %d, %lu}%s\n", c_float(code.low).c_str(), c_float(code.high).c_str(),
                            c_float(code.step).c_str(), code.vector_count, code.width, starts[c],
                            c + 1 < p.column_count ? "," : "");
    }
    text += format_text("};\nstatic const unsigned char qz_vectors[%lu] = {\n", starts.back());
    // Counts bytes across all columns, not per column, because the separators below depend on the
    // position in the whole table. The loops must visit columns and vectors in the order
    // `vector_starts` counted them, or the starts would point into the wrong vectors.
    unsigned long written = 0;
    for (int16_t c = 0; c < p.column_count; ++c) {
        const kelva_code& code = p.codes[c];
        for (int16_t level = 0; level < code.vector_count; ++level)
            for (int16_t byte = 0; byte < (code.width + 7) / 8; ++byte) {
                // The byte is put together bit by bit through `bitvec_get`, so the layout in the C
                // file is fixed here and does not depend on how the library packs its bits. With
                // width 10 and bits 0, 3 and 9 set, the first byte is 1 + 8 = 9 and the second is
                // 2.
                unsigned value = 0;
                // The second condition stops at the width, which leaves the unused high bits of a
                // vector's last byte zero. For width 10 the second byte takes bits 8 and 9 only.
                for (int bit = 0; bit < 8 && byte * 8 + bit < code.width; ++bit)
                    value |= static_cast<unsigned>(bitvec_get(static_cast<int16_t>(byte * 8 + bit),
                                                              &code.vectors[level]))
                             << bit;
                // The separator goes before a value, so the first has none and no comma trails the
                // last. A line breaks after every 24 values.
                if (written > 0) text += written % 24 == 0 ? ",\n" : ",";
                text += std::to_string(value);
                ++written;
            }
    }
    text += "\n};\n";
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// The widest code of a codomain column.
int widest_codomain(const prog_record& p) {
    // Starting at 1 keeps QZ_WIDEST above zero, as it is the size of an array in the generated
    // code. That array is reused for each codomain column in turn, so the widest one decides.
    int widest = 1;
    // Codomain columns come after the domain columns in `codes`, hence the start at
    // `domain_count`.
    for (int16_t h = p.domain_count; h < p.column_count; ++h)
        if (p.codes[h].width > widest) widest = p.codes[h].width;
    return widest;
}

// Shared by the check before the run and the export after it, so both failures show the same box.
// It names the path but not the system's reason.
void cannot_write(platform_window owner, const std::string& path) {
    std::string text = format_text("Cannot write %s ", path.c_str());
    platform_message_box(owner, text.c_str(), "QZ File Error", mb_icon::none, mb_buttons::ok);
}

}  // namespace

int write_c_model(FILE* stream, const char* script_path, uint32_t seed) {
    const prog_record& p = prog;
    // The text passes through two levels of formatting: "%%f" here becomes "%f" in the generated
    // comment. The path goes through `comment_text` because it stands inside that comment. The
    // arguments at the end must keep the order of the conversions, several of which are plain %d
    // and would swap without any warning.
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
                           "/* Bits of the domain columns' codes joined, trees per output bit, widest\n"
                           "   codomain code. */\n"
                           "#define QZ_INPUT_BITS %d\n"
                           "#define QZ_VOTE %d\n"
                           "#define QZ_WIDEST %d\n"
                           "\n",
                           comment_text(script_path).c_str(), seed, p.domain_count, p.codomain_count,
                           p.input_bits, p.vote_count, widest_codomain(p)) >= 0;
    // The call stands left of `&&` so that it runs even after an earlier failure; `ok` only
    // gathers the outcome. The steps below do the same.
    ok = write_codes(stream, p) && ok;

    // The trees in the order testing evaluates them: output bit by output
    // bit, the votes of each in turn.
    std::vector<const kelva_node*> trees;
    // Flattens the trees so that vote j of output bit k gets index k * vote_count + j: with 3
    // votes, vote 1 of bit 2 is tree 7. The generated predictor just counts t upwards through the
    // codomain columns, their bits and the votes, so `output_bits` has to equal the sum of the
    // codomain widths.
    for (int16_t k = 0; k < p.output_bits; ++k)
        for (int16_t j = 0; j < p.vote_count; ++j) trees.push_back(p.trees[k][j]);
    // The name given here has to agree with `qz_tree_first` and `qz_tree_entries`, which the
    // evaluation text reads.
    ok = kelva_write_fast_c(stream, trees.data(), static_cast<int>(trees.size()), p.input_bits, "qz_tree") == 0 &&
         ok;
    // Written with `fputs` because the text holds percent signs of its own, in remainders and in
    // the generated program's printf formats, which must come out unchanged.
    ok = std::fputs(c_evaluation, stream) >= 0 && ok;
    return ok ? 0 : 1;
}

// Without a path there is nothing to write, so the answer is true and no check is made. A box
// appears only when a path is set and the check gives something other than 0.
bool c_export_writable(platform_window owner) {
    if (!c_export_path || whole_file_check(c_export_path->c_str()) == 0) return true;
    cannot_write(owner, *c_export_path);
    return false;
}

void export_c_model(platform_window owner, const char* script_path) {
    // Cleared before anything else, so that each early return below, the one for an unset path
    // included, leaves 0 and not the value of an earlier run.
    c_export_written = 0;
    if (!c_export_path) return;
    // The model is written to memory first, so a failure while producing the text never reaches
    // the file at the path.
    memory_stream text;
    // `write_c_model` tells only success or failure, so EIO stands in as the error number, both
    // for a failed write and for a memory stream that did not open.
    int error = text.stream() && write_c_model(text.stream(), script_path, kelva_seed()) == 0 ? 0 : EIO;
    std::string_view whole;
    // Asked even after a failure above, and an error reported here replaces the EIO. `whole` is
    // only a view and owns no characters, so `text` is kept in scope until the file has been
    // written.
    if (int stream_error = text.text(whole)) error = stream_error;
    if (error == 0) error = whole_file_write(c_export_path->c_str(), whole).error;
    if (error != 0) {
        cannot_write(owner, *c_export_path);
        return;
    }
    // Reached only when the text was complete and the file writer reported no error.
    c_export_written = 1;
}
