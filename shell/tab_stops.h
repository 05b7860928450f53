// Tab stops every eight columns, as the editor shows a script and prints it.
#pragma once

#include <QString>

inline constexpr int tab_width = 8;

// The column (from 0) at which the character at `position` of `line` shows.
int column_at(const QString& line, int position);
// `line` with each tab replaced by the spaces up to the next tab stop.
QString expand_tabs(const QString& line);
