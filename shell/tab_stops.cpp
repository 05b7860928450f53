/*
 * Turns tabs into columns, either by counting up to one character or by rewriting the line with
 * spaces.
 */
#include "shell/tab_stops.h"

#include <algorithm>

int column_at(const QString& line, int position) {
    int column = 0;
    const int end = std::min<int>(position, static_cast<int>(line.size()));
    for (int i = 0; i < end; ++i) column = line[i] == QLatin1Char('\t') ? (column / tab_width + 1) * tab_width : column + 1;
    return column;
}

QString expand_tabs(const QString& line) {
    if (!line.contains(QLatin1Char('\t'))) return line;
    QString out;
    out.reserve(line.size() + tab_width);
    for (const QChar c : line) {
        if (c != QLatin1Char('\t')) {
            out += c;
            continue;
        }
        // The length written so far is the column: after "ab" a tab adds 6 spaces, at column 8 it
        // adds 8.
        const int spaces = tab_width - static_cast<int>(out.size()) % tab_width;
        out += QString(spaces, QLatin1Char(' '));
    }
    return out;
}
