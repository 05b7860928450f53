// Tab stops every eight columns: where a character shows, and a line with
// its tabs turned into spaces.
#include "shell/tab_stops.h"

#include <gtest/gtest.h>

namespace {

TEST(tab_stops, a_tab_reaches_the_next_stop_of_eight) {
    struct row {
        const char* line;
        int position;
        int column;
        const char* expanded;
    };
    const row rows[] = {
        {"", 0, 0, ""},
        {"abc", 2, 2, "abc"},
        {"\tx", 1, 8, "        x"},
        {"ab\tx", 3, 8, "ab      x"},
        {"1234567\tx", 8, 8, "1234567 x"},
        {"12345678\tx", 9, 16, "12345678        x"},
        {"\t\tx", 2, 16, "                x"},
        {"a\tb", 99, 9, "a       b"},  // past the end: the line's width
    };
    for (const row& r : rows) {
        EXPECT_EQ(column_at(QString::fromLatin1(r.line), r.position), r.column) << r.line;
        EXPECT_EQ(expand_tabs(QString::fromLatin1(r.line)).toStdString(), r.expanded) << r.line;
    }
}

}  // namespace
