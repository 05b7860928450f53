// Fields of the CSV files that qz writes.
#pragma once

#include <string>

// `text` as one CSV field: as it is, or quoted ("..." with "" for a quote)
// where it is empty, holds a comma, a quote or a line end, or starts or
// ends with a blank.
inline std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos && !text.empty() && text.front() != ' ' &&
        text.back() != ' ')
        return text;
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}
