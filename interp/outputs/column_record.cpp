// The record of a model's columns in its code file.
#include "interp/outputs/column_record.h"

#include "interp/prog_record.h"
#include "platform/input_stream.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

// Turns a model's column names and class labels into one marked line of JSON and reads such a line
// back. Text that column_record_text writes is found again by column_record_of_file, which scans a
// file for the marker and hands the rest of that line to column_record_parse. Parsing runs on
// json_reader, a cursor over the text whose methods return false on a mismatch and keep the first
// error. column_record_of_run merges the record of a loaded code file with the names the current
// run has. A record whose label columns are all empty counts as empty, however many columns it
// lists.
bool column_record::empty() const {
    if (!names.empty()) return false;
    for (const std::vector<std::string>& column : labels)
        if (!column.empty()) return false;
    return true;
}

namespace {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test below 0x20
        // and be escaped as a control character.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7F) {
            // Six characters of escape and the terminating null need 7 bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string json_strings(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + json_string(texts[i]);
    return out + "]";
}

// A reader of the JSON the record holds: objects, arrays, strings,
// numbers, true, false and null.
struct json_reader {
    std::string_view text;
    // Never passes text.size(), which the substr calls below rely on: a start beyond the end would
    // throw.
    size_t at = 0;
    std::string error;

    // Keeps the first error, the one nearest the cause, and gives its position counted from 1.
    // Returning false lets callers write `take(x) || fail(...)`.
    bool fail(const std::string& what) {
        if (error.empty()) error = what + " at character " + std::to_string(at + 1);
        return false;
    }
    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    }
    // A mismatch consumes only blanks and sets no error, so callers can try one character after
    // another.
    bool take(char ch) {
        blanks();
        if (at < text.size() && text[at] == ch) {
            ++at;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        blanks();
        if (text.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }
    // Writes 1 to 4 bytes by the size of the code: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes
    // C3 A9. Surrogate codes are not refused here; they come out as three bytes.
    static void put_utf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool hex4(uint32_t& code) {
        // Checked once for all four digits, so the loop can read without looking at the end again.
        if (at + 4 > text.size()) return fail("a short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text[at++];
            int digit = -1;
            if (h >= '0' && h <= '9') digit = h - '0';
            if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
            if (digit < 0) return fail("a bad \\u escape");
            code = code * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }
    bool string(std::string& out) {
        out.clear();
        if (!take('"')) return fail("a string expected");
        while (at < text.size() && text[at] != '"') {
            char ch = text[at++];
            if (ch != '\\') {
                out += ch;
                continue;
            }
            // A backslash as the last character leaves the loop and ends in the "unended string"
            // error below.
            if (at >= text.size()) break;
            ch = text[at++];
            switch (ch) {
            case '"': case '\\': case '/': out += ch; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t code = 0;
                if (!hex4(code)) return false;
                // Codes above 0xFFFF are written in JSON as two escapes, a high and a low
                // surrogate, which have to be joined before encoding.
                if (code >= 0xD800 && code < 0xDC00 && text.substr(at, 2) == "\\u") {
                    at += 2;
                    uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low >= 0xDC00 && low < 0xE000) {
                        // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        put_utf8(out, code);  // a lone surrogate, kept as it is
                        code = low;
                    }
                }
                put_utf8(out, code);
                break;
            }
            default: return fail("a bad escape");
            }
        }
        if (at >= text.size()) return fail("an unended string");
        ++at;
        return true;
    }
    // A number, as its text.
    bool number(std::string& out) {
        // Takes the longest run of number characters without converting it, so 1 and 1.0 stay
        // different labels.
        blanks();
        const size_t start = at;
        if (at < text.size() && text[at] == '-') ++at;
        while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.' || text[at] == 'e' ||
                                    text[at] == 'E' || text[at] == '+' || text[at] == '-'))
            ++at;
        if (at == start || (at == start + 1 && text[start] == '-')) return fail("a value expected");
        out = std::string(text.substr(start, at - start));
        return true;
    }
    // A label: a string, a number, true or false, as text.
    bool scalar(std::string& out) {
        // The kind of value is lost: 1 and "1" both give the text 1, and saving the record again
        // writes it as a string.
        blanks();
        if (at < text.size() && text[at] == '"') return string(out);
        for (const char* literal : {"true", "false"}) {
            if (word(literal)) {
                out = literal;
                return true;
            }
        }
        return number(out);
    }
    // Replaces what `out` held. An empty list is valid; a comma before the closing bracket is not,
    // because a value must follow it.
    bool scalars(std::vector<std::string>& out) {
        out.clear();
        if (!take('[')) return fail("a list expected");
        if (take(']')) return true;
        do {
            std::string item;
            if (!scalar(item)) return false;
            out.push_back(std::move(item));
        } while (take(','));
        return take(']') || fail("',' or ']' expected");
    }
    // Any value, skipped.
    bool skip() {
        blanks();
        std::string ignored;
        if (take('[')) {
            if (take(']')) return true;
            do
                if (!skip()) return false;
            while (take(','));
            return take(']') || fail("',' or ']' expected");
        }
        if (take('{')) {
            if (take('}')) return true;
            do
                if (!string(ignored) || !(take(':') || fail("':' expected")) || !skip()) return false;
            while (take(','));
            return take('}') || fail("',' or '}' expected");
        }
        if (word("null")) return true;
        return scalar(ignored);
    }
};

}  // namespace

std::string column_record_text(const column_record& record) {
    if (record.empty()) return "";
    std::string members;
    if (!record.names.empty()) members += "\"names\":" + json_strings(record.names);
    bool any_labels = false;
    // Labels are written only if some column has them; otherwise the member is left out.
    for (const std::vector<std::string>& column : record.labels) any_labels = any_labels || !column.empty();
    if (any_labels) {
        if (!members.empty()) members += ",";
        members += "\"labels\":[";
        // Columns without labels are written as null to keep the positions: an empty first column
        // and a second with cat and dog give [null,["cat","dog"]].
        for (size_t k = 0; k < record.labels.size(); ++k)
            members += (k > 0 ? "," : "") + (record.labels[k].empty() ? "null" : json_strings(record.labels[k]));
        members += "]";
    }
    return std::string(column_record_marker) + "{" + members + "}\n";
}

bool column_record_parse(const std::string& text, column_record& record, std::string& error) {
    // Old contents go first. On failure the record may hold the members read so far, so it is
    // usable only when the result is true.
    record = {};
    json_reader in;
    in.text = text;
    bool ok = in.take('{') || in.fail("'{' expected");
    if (ok && !in.take('}')) {
        do {
            std::string key;
            ok = in.string(key) && (in.take(':') || in.fail("':' expected"));
            if (!ok) break;
            // A repeated member replaces the earlier one, as both branches clear their list first.
            if (key == "names") {
                ok = in.scalars(record.names);
            } else if (key == "labels") {
                record.labels.clear();
                ok = in.take('[') || in.fail("a list expected");
                if (ok && !in.take(']')) {
                    do {
                        std::vector<std::string> column;
                        // null leaves `column` empty, and it is still pushed so that entry k
                        // belongs to codomain column k.
                        ok = in.word("null") || in.scalars(column);
                        record.labels.push_back(std::move(column));
                    } while (ok && in.take(','));
                    ok = ok && (in.take(']') || in.fail("',' or ']' expected"));
                }
            } else {
                ok = in.skip();
            }
        } while (ok && in.take(','));
        ok = ok && (in.take('}') || in.fail("',' or '}' expected"));
    }
    in.blanks();
    // Only blanks may follow the closing brace.
    if (ok && in.at != in.text.size()) ok = in.fail("text after the record");
    if (!ok) error = in.error;
    return ok;
}

column_record_read column_record_of_file(const std::string& path, column_record& record, std::string& error) {
    record = {};
    // A FIFO or a device is not looked into: its text can be read once,
    // and that is for the reader of its codes.
    if (!input_regular_file(path.c_str())) return column_record_read::none;
    // The stream is closed on every return below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(input_stream_open(path.c_str(), nullptr), std::fclose);
    if (!file) return column_record_read::none;
    const std::string marker = column_record_marker;
    std::string line;
    // Starting from 0 enters the loop even for an empty file. EOF is tested only after the line is
    // handled, so a last line without a line feed is examined too.
    for (int ch = 0; ch != EOF;) {
        line.clear();
        while ((ch = std::getc(file.get())) != EOF && ch != '\n') line += static_cast<char>(ch);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The marker counts only at the very start of a line. The first such line decides the
        // result; later ones are not read.
        if (line.compare(0, marker.size(), marker) != 0) continue;
        return column_record_parse(line.substr(marker.size()), record, error) ? column_record_read::found
                                                                                : column_record_read::bad;
    }
    return column_record_read::none;
}

column_record column_record_of_run() {
    const prog_record& p = prog;
    column_record record;
    column_record loaded;
    std::string error;
    // A record that does not parse is treated like none here, and its error text is dropped.
    if (p.code_load_file &&
        column_record_of_file(*p.code_load_file, loaded, error) == column_record_read::found) {
        const size_t names = loaded.names.size();
        // Names and labels are checked separately, so one can be kept without the other. With
        // domain_count 2 and column_count 3, lists of 2 or 3 names are taken.
        if (names == static_cast<size_t>(p.domain_count) || names == static_cast<size_t>(p.column_count))
            record.names = loaded.names;
        if (loaded.labels.size() == static_cast<size_t>(p.codomain_count)) record.labels = loaded.labels;
    }
    // Comes last so that the run's own names win over loaded ones; loaded labels stay either way.
    if (!p.column_names.empty()) record.names = p.column_names;
    return record;
}
