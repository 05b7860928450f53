// Data files: rows of numbers in a CSV file, read as a stream.
#include "interp/read/data_file.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <exception>
#include <memory>

#include "interp/read/script_numbers.h"
#include "interp/read/shown_bytes.h"
#include "platform/platform.h"
#include "platform/parts_on_threads.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes asked of the file at a time; the stop check is asked before each.
constexpr size_t block_bytes = size_t{1} << 16;
// Values in one block of the table (whole rows, at least one).
constexpr size_t block_values = size_t{1} << 16;
// A regular file's size and time are compared with those it had when it
// opened after every this many bytes, and at its end.
constexpr size_t change_check_bytes = size_t{1} << 20;
// The name of a file that did not open: a relative name with the absolute
// path that was tried.
std::string tried_name(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    return path + " (" + absolute.string() + ")";
}

// The open file, read a block at a time into lines.
class line_source {
public:
    enum class result { line, too_long, end, stopped, failed, changed };

    explicit line_source(input_stop_check stop) : stop_(stop) {}

    // False with errno set when the file does not open, or is a directory;
    // false with stopped() when a stop came first. The open never waits:
    // a FIFO without a writer opens at once, and its reads wait instead.
    bool open(const std::string& path) {
        const input_status opened = file_.open(path.c_str(), stop_);
        stopped_ = opened == input_status::stopped;
        return opened == input_status::ok;
    }

    bool stopped() const { return stopped_; }

    // The size of a regular file as it opened; 0 for a pipe, FIFO or device.
    size_t regular_size() const { return file_.regular_size(); }

    // The next line without its line end, or too_long with its first
    // data_line_limit bytes (the rest of it is then still to come: see
    // skip_rest_of_line). A line feed, a carriage return and line feed, or
    // a carriage return alone ends a line. `failed` leaves errno set.
    //
    // With `append`, the line is added to what `line` holds already (the
    // limit still counts its own bytes alone).
    result next(std::string& line, bool append = false) {
        if (!append) line.clear();
        const size_t start = line.size();
        for (;;) {
            if (at_ == filled_) {
                result r = refill();
                if (r == result::end) return line.size() == start ? result::end : result::line;
                if (r != result::line) return r;
            }
            if (after_cr_) {
                after_cr_ = false;
                if (buffer_[at_] == '\n') {
                    ++at_;
                    continue;
                }
            }
            // The first line feed or carriage return from at_ on: the next
            // line feed of the block is found once and kept, the carriage
            // return sought before it.
            if (lf_ == not_sought || lf_ < at_) {
                const void* lf = std::memchr(buffer_ + at_, '\n', filled_ - at_);
                lf_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buffer_) : filled_;
            }
            const void* cr = std::memchr(buffer_ + at_, '\r', lf_ - at_);
            const size_t i = cr ? static_cast<size_t>(static_cast<const char*>(cr) - buffer_) : lf_;
            const size_t room = data_line_limit - (line.size() - start);
            if (i - at_ > room) {
                line.append(buffer_ + at_, room);
                at_ += room;
                return result::too_long;
            }
            line.append(buffer_ + at_, i - at_);
            at_ = i;
            if (i < filled_) {
                after_cr_ = buffer_[i] == '\r';
                ++at_;
                return result::line;
            }
        }
    }

    // Drops the rest of a line that next() gave as too_long; `line` as next() gives it.
    result skip_rest_of_line() {
        std::string part;
        result r;
        while ((r = next(part)) == result::too_long) {
        }
        return r == result::end ? result::line : r;
    }

private:
    result refill() {
        at_ = filled_ = 0;
        lf_ = not_sought;
        size_t got = 0;
        const input_status read = file_.read(buffer_, sizeof buffer_, got, stop_);
        if (read == input_status::stopped) {
            stopped_ = true;
            return result::stopped;
        }
        if (read == input_status::failed) return result::failed;
        if (data_block_hook) data_block_hook();
        if (read == input_status::end) return file_.changed(true) ? result::changed : result::end;
        filled_ = got;
        since_check_ += filled_;
        if (since_check_ >= change_check_bytes) {
            since_check_ = 0;
            if (file_.changed(false)) return result::changed;
        }
        return result::line;
    }

    input_stop_check stop_;
    input_file file_;
    bool stopped_ = false;
    bool after_cr_ = false;
    size_t since_check_ = 0;
    char buffer_[block_bytes];
    size_t at_ = 0, filled_ = 0;
    // Where the first line feed at or after at_ is, or filled_ for none;
    // not_sought, or a place below at_, until it is sought again.
    static constexpr size_t not_sought = SIZE_MAX;
    size_t lf_ = not_sought;
};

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
// row leave an empty field between them. Only the first `keep` fields are
// kept; the number of all of them is given.
size_t split_fields(std::string_view line, std::vector<std::string>& fields, size_t keep = SIZE_MAX) {
    fields.clear();
    const char separator = line_separator(line);
    const size_t n = line.size();
    size_t count = 0;
    size_t i = 0;
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) return count;
    std::string field;
    for (;;) {
        const bool kept = count < keep;
        field.clear();
        if (i < n && line[i] == '"') {
            for (++i; i < n; ++i) {
                if (line[i] != '"') {
                    if (kept) field += line[i];
                } else if (i + 1 < n && line[i + 1] == '"') {
                    if (kept) field += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        }
        const size_t from = i;
        while (i < n && line[i] != separator && !(separator == ' ' && is_blank(line[i]))) ++i;
        if (kept) {
            field.append(line.substr(from, i - from));
            while (!field.empty() && is_blank(field.back())) field.pop_back();
            fields.push_back(field);
        }
        ++count;
        if (i == n) break;
        if (separator == ' ') {
            while (i < n && is_blank(line[i])) ++i;
            if (i == n) break;
        } else {
            ++i;  // a comma or tab; a field after the last one is empty
            while (i < n && is_blank(line[i]) && line[i] != separator) ++i;
        }
    }
    return count;
}

bool is_comment(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i < line.size() && line[i] == '#';
}

// "nan", "inf" and "infinity" in any case, with an optional sign: what
// other programs write for floats that are no numbers.
bool is_float_word(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "nan" || lower == "inf" || lower == "infinity";
}


// Whether the fields are names, or the numbers that name the `columns`
// columns of a file without names; in both forms the first field may be
// empty (an index's name). Names may also end in an empty one (a line that
// ends in its separator), as long as one name is there.
bool is_header(const std::vector<std::string>& fields, int columns) {
    const size_t first = fields.size() > 1 && fields[0].empty() ? 1 : 0;
    const size_t end = fields.size() > first + 1 && fields.back().empty() ? fields.size() - 1 : fields.size();
    bool names = true;
    for (size_t i = first; i < end && names; ++i) names = data_name(fields[i]);
    if (names) return true;
    // The numbers name the columns: all of them, or all but an index before them.
    const size_t count = fields.size() - first;
    if (count != static_cast<size_t>(columns) && fields.size() != static_cast<size_t>(columns)) return false;
    for (int base : {0, 1}) {
        bool numbered = true;
        for (size_t i = 0; i < count && numbered; ++i)
            numbered = fields[first + i] == std::to_string(i + static_cast<size_t>(base));
        if (numbered) return true;
    }
    return false;
}

// Whether a line is UTF-16 read as bytes: ASCII text in it has a NUL byte
// beside every character.
bool looks_utf16(std::string_view line) {
    const size_t nuls = static_cast<size_t>(std::count(line.begin(), line.end(), '\0'));
    return line.size() >= 2 && nuls * 3 >= line.size() && nuls <= line.size() / 2 + 1;
}

// What a field that is no number holds that a terminal would not show, on
// a line that `utf16` looks like UTF-16.
const char* field_trouble(std::string_view field, bool utf16) {
    if (field.find("\xFF\xFE") != std::string_view::npos || field.find("\xFE\xFF") != std::string_view::npos)
        return "UTF-16 text";
    if (field.find('\0') != std::string_view::npos) return utf16 ? "UTF-16 text" : "a NUL byte";
    if (field.find("\xEF\xBB\xBF") != std::string_view::npos) return "a byte-order mark";
    return nullptr;
}

// A field as it appears in a message: cut where it would crowd the rest,
// its control bytes shown as escapes.
std::string shown_field(const std::string& field) {
    constexpr size_t longest = 40;
    return field.size() <= longest ? shown_bytes(field) : shown_bytes(field.substr(0, longest)) + "...";
}

// The message of a field that is no value, on the line `text`.
std::string bad_field_message(const std::string& path, long line, const std::string& field,
                              std::string_view text) {
    if (data_number_form(field))
        return format_text("%s, line %ld: '%s' is beyond the range of a 32-bit float.\n", path.c_str(), line,
                           shown_field(field).c_str());
    const char* trouble = field_trouble(field, looks_utf16(text));
    return format_text("%s, line %ld: '%s' is not a number%s%s%s.\n", path.c_str(), line,
                       shown_field(field).c_str(), trouble ? " (" : "", trouble ? trouble : "", trouble ? ")" : "");
}

std::string count_message(const std::string& path, long line, size_t count, int columns) {
    return format_text("%s, line %ld: %zu value%s, %d expected.\n", path.c_str(), line, count,
                       count == 1 ? "" : "s", columns);
}

// A line that was cut at data_line_limit: what its first part shows, from
// the number of its fields and the first of them.
std::string long_line_message(const std::string& path, long line, std::vector<std::string>& fields, size_t count,
                              int columns, std::string_view text) {
    const size_t whole = count > 1 ? count - 1 : count;  // the last one is cut short
    if (whole > static_cast<size_t>(columns))
        return format_text("%s, line %ld: more than %zu values, %d expected.\n", path.c_str(), line, whole, columns);
    float value;
    for (size_t f = 0; f < whole && f < fields.size(); ++f)
        if (!data_number(fields[f], value)) return bad_field_message(path, line, fields[f], text);
    return format_text("%s, line %ld: a line of more than %zu bytes.\n", path.c_str(), line, data_line_limit);
}

// Appends one row to the table's blocks.
void add_row(data_table& table, const float* row) {
    const size_t columns = static_cast<size_t>(table.columns);
    if (table.rows % table.rows_per_block == 0) {
        table.blocks.emplace_back();
        table.blocks.back().reserve(table.rows_per_block * columns);
    }
    table.blocks.back().insert(table.blocks.back().end(), row, row + columns);
    ++table.rows;
}

// Lines of a large file after its first row, gathered to be parsed on
// several threads: every line, comments and blank ones too, so that each
// one's number is its place.
struct line_batch {
    long first_line = 0;       // the line number of the first
    std::string text;          // the lines one after another, without their ends
    std::vector<size_t> ends;  // where each line ends in `text`
};

// What one thread made of its lines: the rows before the first bad line,
// and that line's message.
struct parsed_lines {
    std::vector<float> values;
    std::string message;
};

// Parses lines [from, to) of the batch as the reader parses a row after
// the first, stopping at the first bad one.
void parse_lines(const line_batch& batch, size_t from, size_t to, const std::string& shown, int columns,
                 parsed_lines& out) {
    std::vector<std::string> fields;
    std::vector<float> row(static_cast<size_t>(columns));
    for (size_t l = from; l < to; ++l) {
        const size_t begin = l == 0 ? 0 : batch.ends[l - 1];
        const std::string_view text(batch.text.data() + begin, batch.ends[l] - begin);
        if (is_comment(text) || split_fields(text, fields) == 0) continue;
        const long line_number = batch.first_line + static_cast<long>(l);
        if (fields.size() == row.size()) {
            for (size_t f = 0; f < fields.size(); ++f)
                if (!data_number(fields[f], row[f])) {
                    out.message = bad_field_message(shown, line_number, fields[f], text);
                    return;
                }
        } else {
            float value;
            for (const std::string& field : fields)
                if (!data_number(field, value)) {
                    out.message = bad_field_message(shown, line_number, field, text);
                    return;
                }
            out.message = count_message(shown, line_number, fields.size(), columns);
            return;
        }
        out.values.insert(out.values.end(), row.begin(), row.end());
    }
}

// Parses the batch's lines in parts on several threads and adds their
// rows to the table in the order of the file; the first bad line, or the
// first row past the limit, ends it as it would have ended the reading of
// one line at a time. Empties the batch.
data_read_status parse_batch(line_batch& batch, const std::string& shown, data_table& table, std::string& message,
                             size_t max_rows, int most_threads) {
    const size_t lines = batch.ends.size();
    if (lines == 0) return data_read_status::ok;
    const auto threads = static_cast<size_t>(std::clamp(most_threads, 1, 8));
    // Parts of about equal bytes, none of less than a part's worth.
    const size_t part_bytes = std::max<size_t>(1, data_parallel_bytes / (2 * threads));
    const size_t parts = std::clamp<size_t>(batch.text.size() / part_bytes, 1, std::min(threads, lines));
    std::vector<size_t> bounds{0};
    for (size_t k = 1; k < parts; ++k) {
        const size_t at = batch.text.size() / parts * k;
        const size_t line = static_cast<size_t>(std::lower_bound(batch.ends.begin(), batch.ends.end(), at) -
                                                batch.ends.begin());
        bounds.push_back(std::max(bounds.back(), std::min(line, lines)));
    }
    bounds.push_back(lines);
    std::vector<parsed_lines> parsed(parts);
    std::vector<std::exception_ptr> failed(parts);
    {
        const auto part = [&](size_t k) {
            try {
                parse_lines(batch, bounds[k], bounds[k + 1], shown, table.columns, parsed[k]);
            } catch (...) {
                failed[k] = std::current_exception();
            }
        };
        platform_parts_on_threads(parts, part);
    }
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
    batch.text.clear();
    batch.ends.clear();
    const size_t columns = static_cast<size_t>(table.columns);
    for (parsed_lines& part : parsed) {
        const size_t rows = part.values.size() / columns;
        if (rows > max_rows - std::min(max_rows, table.rows)) return data_read_status::too_many_rows;
        for (size_t r = 0; r < rows; ++r) add_row(table, part.values.data() + r * columns);
        if (!part.message.empty()) {
            message = std::move(part.message);
            return data_read_status::bad_row;
        }
        std::vector<float>().swap(part.values);
    }
    return data_read_status::ok;
}

}  // namespace

void (*data_block_hook)() = nullptr;
size_t data_parallel_bytes = size_t{4} << 20;

bool data_name(const std::string& field) {
    return !field.empty() && !data_number_form(field) && !is_float_word(field) &&
           field.find('\0') == std::string::npos;
}

bool data_number_form(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    std::string_view t = text.substr(begin, end - begin);

    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        size_t exponent_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == t.size();
}

bool data_number(std::string_view text, float& value) {
    if (!data_number_form(text)) return false;
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    std::string_view t = text.substr(begin, end - begin);
    // The float strtof gives, as a script's reals are converted ("." is the
    // point whatever the locale). std::from_chars rounds as strtof does and
    // takes no locale and no copy; what it does not take (a leading '+') or
    // calls out of range (past the largest float, or a nonzero value that
    // rounds to 0) goes to strtof, which is what decides there.
    const std::string_view digits = t.front() == '+' ? t.substr(1) : t;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || stop != digits.data() + digits.size()) value = script_real_value(std::string(t));
    if (std::isinf(value)) return false;
    // An integer in a script is converted from its integer value, which has no sign of zero.
    if (t.find_first_of(".eE") == std::string_view::npos && value == 0.0f) value = 0.0f;
    return true;
}

data_read_status read_data_file(const std::string& path, int columns, data_table& table, std::string& message,
                                const data_read_options& options) {
    table = data_table{};
    table.columns = columns;
    table.rows_per_block = columns > 0 ? std::max<size_t>(1, block_values / static_cast<size_t>(columns)) : 1;
    const auto source = std::make_unique<line_source>(options.stop);
    if (!source->open(path)) {
        if (source->stopped()) return data_read_status::stopped;
        message = format_text("%s: \n\t%s\n", shown_bytes(tried_name(path)).c_str(), std::strerror(errno));
        return data_read_status::cannot_open;
    }

    // The name as messages show it.
    const std::string shown = shown_bytes(path);
    const auto bad = [&](std::string text) {
        message = std::move(text);
        return data_read_status::bad_row;
    };
    std::string line;
    std::vector<std::string> fields;
    std::vector<float> row(columns > 0 ? static_cast<size_t>(columns) : 0);
    bool first_row = true;
    // A large regular file is parsed in batches after its first row.
    const bool parallel = columns > 0 && source->regular_size() >= data_parallel_bytes;
    line_batch batch;
    // What a stop or a fault of the file gives.
    const auto fault = [&](line_source::result got) {
        if (got == line_source::result::stopped) return data_read_status::stopped;
        if (got == line_source::result::changed)
            return bad(format_text("%s changed while it was read.\n", shown.c_str()));
        message = format_text("%s: \n\t%s\n", shown_bytes(tried_name(path)).c_str(), std::strerror(errno));
        return data_read_status::cannot_open;
    };
    for (long line_number = 1;; ++line_number) {
        line_source::result got;
        if (parallel && table.rows > 0) {
            if (batch.ends.empty()) batch.first_line = line_number;
            const size_t start = batch.text.size();
            got = source->next(batch.text, true);
            if (got == line_source::result::line) {
                batch.ends.push_back(batch.text.size());
                if (batch.text.size() < data_parallel_bytes) continue;
                const data_read_status parsed = parse_batch(batch, shown, table, message, options.max_rows, options.threads);
                if (parsed != data_read_status::ok) return parsed;
                continue;
            }
            // Anything else comes after the lines gathered: they go first.
            line.assign(batch.text, start);
            batch.text.resize(start);
            const data_read_status parsed = parse_batch(batch, shown, table, message, options.max_rows, options.threads);
            if (parsed != data_read_status::ok) return parsed;
        } else {
            got = source->next(line);
        }
        if (got == line_source::result::end) {
            if (table.rows == 0) return bad(format_text("%s has no data rows.\n", shown.c_str()));
            return data_read_status::ok;
        }
        if (got != line_source::result::line && got != line_source::result::too_long) return fault(got);
        std::string_view text = line;
        if (line_number == 1) {
            if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")
                return bad(format_text("%s, line 1: UTF-16 text; write the file as UTF-8.\n", shown.c_str()));
            if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        }
        const bool comment = is_comment(text);
        const bool cut = got == line_source::result::too_long;
        // Of a line cut short, no more fields are kept than a message needs.
        const size_t count = comment ? 0 : split_fields(text, fields, cut ? static_cast<size_t>(columns) + 2 : SIZE_MAX);
        if (cut) {
            // A comment or blank line is passed whatever its length.
            if (count > 0) return bad(long_line_message(shown, line_number, fields, count, columns, text));
            const line_source::result rest = source->skip_rest_of_line();
            if (rest != line_source::result::line) return fault(rest);
            continue;
        }
        if (comment || count == 0) continue;

        if (first_row) {
            first_row = false;
            const bool guessed = options.header_rule ? options.header_rule(fields) : is_header(fields, columns);
            const bool header =
                options.header == data_header::with || (options.header == data_header::guess && guessed);
            if (header) {
                if (options.header_check) {
                    const std::string refused = options.header_check(fields);
                    if (!refused.empty())
                        return bad(format_text("%s, line %ld: ", shown.c_str(), line_number) + refused);
                }
                table.names = fields;
                continue;
            }
        }
        // pandas writes its index as a first column whose name is empty.
        if (table.rows == 0 && !table.names.empty() && table.names[0].empty() &&
            table.names.size() == static_cast<size_t>(columns) + 1 && fields.size() == table.names.size())
            return bad(format_text("%s, line 1: the first column has no name and one value too many: an index "
                                   "column? (write the file with index=False)\n",
                                   shown.c_str()));
        if (fields.size() == row.size()) {
            for (size_t f = 0; f < fields.size(); ++f)
                if (!data_number(fields[f], row[f])) return bad(bad_field_message(shown, line_number, fields[f], text));
        } else {
            float value;
            for (const std::string& field : fields)
                if (!data_number(field, value)) return bad(bad_field_message(shown, line_number, field, text));
            return bad(count_message(shown, line_number, fields.size(), columns));
        }
        if (table.rows >= options.max_rows) return data_read_status::too_many_rows;
        add_row(table, row.data());
    }
}
