/*
 * Splits a line into coloured spans in one scan from left to right, which Qt's highlighter then
 * applies to each block of text. The scan carries nothing from one line to the next.
 */
#include "shell/script_highlighter.h"

#include <QFont>

#include "interp/read/script_keywords.h"

namespace {

// ASCII only, unlike QChar::isDigit and isLetter, so an accented letter ends a word.
bool is_digit(QChar c) { return c >= '0' && c <= '9'; }
bool is_letter(QChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The characters the lexer takes into a real after its point.
bool is_real_char(QChar c) { return is_digit(c) || c == 'e' || c == 'E' || c == '+' || c == '-'; }

}  // namespace

std::vector<script_token_span> script_token_spans(const QString& line) {
    std::vector<script_token_span> spans;
    const int n = static_cast<int>(line.size());
    int i = 0;
    while (i < n) {
        const QChar c = line.at(i);
        const int start = i;
        if (c == '#') {
            spans.push_back({start, n - start, script_token_kind::comment});
            break;
        }
        if (c == '"') {
            // A string that the line ends is shown to the end of the line.
            int close = static_cast<int>(line.indexOf('"', start + 1));
            // Without a closing quote the span runs to n; otherwise it includes the quote: for
            // "ab" at 0, close is 3 and the length 4.
            i = close < 0 ? n : close + 1;
            spans.push_back({start, i - start, script_token_kind::string});
        } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit(line.at(i + 1)))) {
            ++i;
            while (i < n && is_digit(line.at(i))) ++i;
            // Only after a point are signs and exponent letters taken, so 1.5-2 is one span of 5
            // characters, while 1-2 gives the spans 1 and -2.
            if (i < n && line.at(i) == '.') {
                ++i;
                while (i < n && is_real_char(line.at(i))) ++i;
            }
            spans.push_back({start, i - start, script_token_kind::number});
        } else if (is_letter(c)) {
            while (i < n && (is_letter(line.at(i)) || is_digit(line.at(i)))) ++i;
            // The whole run of letters and digits is looked up, so a keyword that merely begins a
            // longer run stays plain.
            if (lookup_keyword(line.mid(start, i - start).toStdString()) != token_other)
                spans.push_back({start, i - start, script_token_kind::keyword});
        } else {
            // Steps over one plain character; without this the loop would never end.
            ++i;
        }
    }
    return spans;
}

script_highlighter::script_highlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

QTextCharFormat script_highlighter::format_of(script_token_kind kind) {
    QTextCharFormat f;
    switch (kind) {
        case script_token_kind::keyword:
            f.setForeground(QColor(0, 0, 160));
            f.setFontWeight(QFont::Bold);
            break;
        case script_token_kind::number: f.setForeground(QColor(0, 110, 110)); break;
        case script_token_kind::string: f.setForeground(QColor(150, 0, 0)); break;
        case script_token_kind::comment:
            f.setForeground(QColor(0, 120, 0));
            f.setFontItalic(true);
            break;
    }
    return f;
}

void script_highlighter::highlightBlock(const QString& text) {
    // The spans never overlap, so no format overwrites an earlier one.
    for (const script_token_span& s : script_token_spans(text)) setFormat(s.start, s.length, format_of(s.kind));
}
