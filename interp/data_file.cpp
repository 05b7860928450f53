// Data files: rows of numbers in a CSV file.
#include "interp/data_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "interp/script_numbers.h"
#include "platform/platform.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole file, as bytes.
bool read_whole(const std::string& path, std::string& text) {
    struct closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, closer> f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    struct stat st{};
    if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
    return !std::ferror(f.get());
}

// The separator of a line: a comma where it has one outside quotes, else a
// tab where it has one, else blanks (a run of them is one separator).
char line_separator(std::string_view line) {
    bool quoted = false, tab = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == ',') return ',';
        if (c == '\t') tab = true;
    }
    return tab ? '\t' : ' ';
}

// The fields of one line, each without the blanks around it and its
// quotes; none for a blank line. With commas or tabs, two separators in a
// row leave an empty field between them.
std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    const char separator = line_separator(line);
    const size_t n = line.size();
    size_t i = 0;
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) return fields;
    for (;;) {
        std::string field;
        if (i < n && line[i] == '"') {
            for (++i; i < n; ++i) {
                if (line[i] != '"') {
                    field += line[i];
                } else if (i + 1 < n && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        }
        while (i < n && line[i] != separator && !(separator == ' ' && is_blank(line[i]))) field += line[i++];
        while (!field.empty() && is_blank(field.back())) field.pop_back();
        fields.push_back(std::move(field));
        if (i == n) break;
        if (separator == ' ') {
            while (i < n && is_blank(line[i])) ++i;
            if (i == n) break;
        } else {
            ++i;  // a comma or tab; a field after the last one is empty
            while (i < n && is_blank(line[i]) && line[i] != separator) ++i;
        }
    }
    return fields;
}

bool is_comment(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i < line.size() && line[i] == '#';
}

// A field as it appears in a message, cut where it would crowd the rest.
std::string shown_field(const std::string& field) {
    constexpr size_t longest = 40;
    return field.size() <= longest ? field : field.substr(0, longest) + "...";
}

}  // namespace

bool data_number(std::string_view text, float& value) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    std::string_view t = text.substr(begin, end - begin);

    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    bool integer = true;
    if (i < t.size() && t[i] == '.') {
        integer = false;
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        integer = false;
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        size_t exponent_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    if (i != t.size()) return false;

    // As the script's reals are converted: "." is the point whatever the locale.
    value = script_real_value(std::string(t));
    // An integer in a script is converted from its integer value, which has no sign of zero.
    if (integer && value == 0.0f) value = 0.0f;
    return true;
}

data_read_status read_data_file(const std::string& path, int columns, data_table& table, std::string& message) {
    table = data_table{};
    std::string text;
    if (!read_whole(path, text)) {
        message = format_text("%s: \n\t%s\n", path.c_str(), std::strerror(errno));
        return data_read_status::cannot_open;
    }

    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool first_row = true;
    for (long line_number = 1; at < text.size(); ++line_number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_comment(line)) continue;
        std::vector<std::string> fields = split_fields(line);
        if (fields.empty()) continue;

        std::vector<float> row(fields.size());
        size_t bad = fields.size();
        for (size_t f = 0; f < fields.size() && bad == fields.size(); ++f)
            if (!data_number(fields[f], row[f])) bad = f;
        if (first_row) {
            first_row = false;
            if (bad < fields.size()) {
                table.names = std::move(fields);
                continue;
            }
        }
        if (bad < fields.size()) {
            message = format_text("%s, line %ld: '%s' is not a number.\n", path.c_str(), line_number,
                                  shown_field(fields[bad]).c_str());
            return data_read_status::bad_row;
        }
        if (fields.size() != static_cast<size_t>(columns)) {
            message = format_text("%s, line %ld: %zu value%s, %d expected.\n", path.c_str(), line_number,
                                  fields.size(), fields.size() == 1 ? "" : "s", columns);
            return data_read_status::bad_row;
        }
        table.values.insert(table.values.end(), row.begin(), row.end());
        ++table.rows;
    }
    return data_read_status::ok;
}
