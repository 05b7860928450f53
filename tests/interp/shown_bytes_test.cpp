// Names and fields in messages: control bytes escaped, everything else kept.
#include "interp/read/shown_bytes.h"

#include <gtest/gtest.h>

TEST(ShownBytes, EscapesControlBytesAndKeepsTheRest) {
    struct Case { std::string text, shown; };
    const Case cases[] = {
        {"train.csv", "train.csv"},
        {"a\tb\r\n", "a\\x09b\\x0d\\x0a"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xe9"},  // UTF-8 and Latin-1 bytes pass
    };
    for (const Case& c : cases) EXPECT_EQ(shown_bytes(c.text), c.shown) << c.shown;
}
