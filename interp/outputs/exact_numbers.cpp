// Shortest decimal texts of floats and doubles.
#include "interp/outputs/exact_numbers.h"

#include <charconv>

namespace {

template <typename T>
std::string shortest(T value) {
    char text[64];
    auto made = std::to_chars(text, text + sizeof text, value);
    return std::string(text, made.ptr);
}

}  // namespace

std::string float_text(float value) { return shortest(value); }

std::string double_text(double value) { return shortest(value); }

double float_number(float value) {
    const std::string text = float_text(value);
    double number = value;  // a nan or an infinity stays as it is
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}
