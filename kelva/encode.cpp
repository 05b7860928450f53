// Encoding of real values to quantization levels and decoding of bit
// vectors to the nearest level.

#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/platform.h"

namespace {

void warn_out_of_range(double x) {
    platform_notice(nullptr, mb_kind::range_warning, format_text("warning: argument out of range: %g\n", x).c_str(),
                    "kelva_encode", mb_icon::exclamation);
}

}  // namespace

int16_t kelva_encode_silent(double x, const kelva_code* code, bool& outside) {
    outside = false;
    if (code->width == 1) {
        const long double middle =
            (static_cast<long double>(code->low) + static_cast<long double>(code->high)) / 2.0f;
        return x > middle ? 1 : 0;
    }

    const int16_t last = static_cast<int16_t>(code->vector_count - 1);
    if (x < code->low) {
        outside = true;
        return 0;
    }
    if (x > code->high) {
        outside = true;
        return last;
    }
    if (x == code->high) return last;

    const long double quotient =
        (static_cast<long double>(x) - static_cast<long double>(code->low)) /
        static_cast<long double>(code->step);
    // A value that is not a number, or a hand-made code without a sensible
    // step, still gives a level of the code.
    if (!(quotient >= 0)) return 0;
    if (quotient >= last) return last;
    return static_cast<int16_t>(quotient);
}

int16_t kelva_encode(double x, const kelva_code* code) {
    bool outside;
    const int16_t level = kelva_encode_silent(x, code, outside);
    if (outside) warn_out_of_range(x);
    return level;
}

int16_t kelva_decode(const bitvec* v, const kelva_code* code) {
    if (code->width == 1) return static_cast<int16_t>(bitvec_get(0, v));

    // Strictly smaller only: among equally near levels the lowest wins.
    int16_t best_distance = code->width;
    int16_t best_level = 0;
    for (int16_t i = 0; i < code->vector_count; ++i) {
        const int16_t d = bitvec_distance(v, &code->vectors[i]);
        if (d < best_distance) {
            best_distance = d;
            best_level = i;
        }
    }
    return best_level;
}
