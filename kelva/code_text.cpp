// Text form of a code: a header line, then (for widths above 1) one line of
// "0"/"1" characters per level, bit 0 first. Codes follow one another in a
// file with nothing between them. And the release of what a code owns,
// whether read or made by a walk.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/vector_array.h"
#include "platform/platform.h"

namespace {

void report(const std::string& text) {
    platform_message_box(nullptr, text.c_str(), "kelva_read_code", mb_icon::exclamation);
}

// Reads one line of at most `limit` characters, stopping after a line feed,
// as a line read into a buffer of limit + 1 does. A carriage return directly
// followed by a line feed is read as that line feed (both bytes are
// consumed); any other carriage return is an ordinary character, and the
// byte after it is left in the stream. Gives false when nothing could be read.
bool read_line(FILE* stream, std::string& line, std::size_t limit) {
    line.clear();
    while (line.size() < limit) {
        int c = std::getc(stream);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::getc(stream);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, stream);
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (line.empty() || std::ferror(stream)) return false;
    // The line is a C string: a zero byte ends it early.
    line.resize(std::strlen(line.c_str()));
    return true;
}

// A range value as the header writes it: the shortest of %.6g .. %.9g that
// reads back as the same float, so that a code read from the file encodes
// as the code that was saved (nine digits always do). A value that six
// digits give exactly keeps the text %g always gave it.
std::string range_text(float value) {
    std::string text;
    for (int digits = 6; digits <= 9; ++digits) {
        text = format_text("%.*g", digits, static_cast<double>(value));
        const float back = std::strtof(text.c_str(), nullptr);
        if (back == value || (std::isnan(back) && std::isnan(value))) break;
    }
    return text;
}

}  // namespace

int kelva_write_code(FILE* stream, const kelva_code* code) {
    if (std::fprintf(stream, "vectors=%d, width=%d, range=%s,%s\n", code->vector_count, code->width,
                     range_text(code->low).c_str(), range_text(code->high).c_str()) < 0)
        return 1;
    if (code->width > 1) {
        for (int16_t i = 0; i < code->vector_count; ++i) {
            if (bitvec_write(stream, &code->vectors[i]) != 0) return 1;
            if (std::fprintf(stream, "\n") < 0) return 1;
        }
    }
    return 0;
}

kelva_code* kelva_read_code(FILE* stream, kelva_code* code) {
    // The two counts are scanned wider than their fields, so that one the
    // field cannot hold is refused rather than wrapped.
    long vectors_read = 0;
    long width_read = 0;
    float low = 0;
    float high = 0;
    if (std::fscanf(stream, "vectors=%ld, width=%ld, range=%g,%g\n", &vectors_read, &width_read, &low,
                    &high) != 4) {
        report(format_text("bad header, offset %ld\n", std::ftell(stream)));
        return nullptr;
    }
    if (vectors_read < INT16_MIN || vectors_read > INT16_MAX || width_read < INT16_MIN ||
        width_read > INT16_MAX) {
        report(format_text("number out of range, offset %ld\n", std::ftell(stream)));
        return nullptr;
    }
    const auto vector_count = static_cast<int16_t>(vectors_read);
    const auto width = static_cast<int16_t>(width_read);
    if (vector_count < 2) {
        report(format_text("vector count too low, offset %ld\n", std::ftell(stream)));
        return nullptr;
    }
    if (!(high > low)) {
        report(format_text("bad range, offset %ld\n", std::ftell(stream)));
        return nullptr;
    }
    if (width < 1) {
        report(format_text("width must be at least 1, offset %ld\n", std::ftell(stream)));
        return nullptr;
    }

    code->vector_count = vector_count;
    code->width = width;
    code->low = low;
    code->high = high;

    if (width == 1) {
        // The range of the header is kept, so that a saved code encodes as
        // the code that was saved.
        kelva_random_walk(code, low, high, 2, 1, 1);
        return code;
    }

    // Worked in double from the two fields: the same step the random walk
    // gives for the same range.
    code->step = static_cast<float>((static_cast<double>(high) - static_cast<double>(low)) /
                                    (vector_count - 1));

    const std::size_t count = static_cast<std::size_t>(vector_count);
    const std::size_t bits = static_cast<std::size_t>(width);
    vector_array vectors(count);
    std::string line;
    line.reserve(bits + 2);
    std::vector<uint8_t> values(bits);

    for (std::size_t i = 0; i < count; ++i) {
        if (!read_line(stream, line, bits + 1)) {
            report(format_text("read error on offset %ld\n", std::ftell(stream)));
            code->vectors = nullptr;
            return nullptr;
        }
        if (line.size() != bits + 1 || line.back() != '\n') {
            report(format_text("inconsistent vector length, offset %ld\n", std::ftell(stream)));
            code->vectors = nullptr;
            return nullptr;
        }
        if (std::strspn(line.c_str(), "01") != bits) {
            report(format_text("garbage at offset %ld\n", std::ftell(stream)));
            code->vectors = nullptr;
            return nullptr;
        }
        for (std::size_t j = 0; j < bits; ++j) values[j] = static_cast<uint8_t>(line[j] - '0');
        vectors.put(i, bitvec_from_bytes(values.data(), width));
    }
    code->vectors = vectors.hand_over();
    return code;
}

void kelva_release_code(kelva_code* code) {
    if (!code->vectors) return;
    if (code->width > 1)
        for (int16_t k = 0; k < code->vector_count; ++k) kelva_mem_free(code->vectors[k].bits);
    kelva_release_records(code->vectors);
    code->vectors = nullptr;
}
