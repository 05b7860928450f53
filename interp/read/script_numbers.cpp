// Numbers as scripts and data files write them.
#include "interp/read/script_numbers.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

float script_real_value(const std::string& text) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    float value = strtof_l(text.c_str(), &end, c_locale);
    return end == text.c_str() ? 0.0f : value;
}
