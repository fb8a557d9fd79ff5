// Text on its way into a message: quoted so that no byte acts on the
// terminal, and UTF-8 read strictly.
#include "io/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(Text, QuotedKeepsPrintableTextAndEscapesTheRest) {
    struct Case {
        std::string text;
        const char* shown;
    } const cases[] = {
        {"", "\"\""},
        {"image_dirpole.rows-0-256.pfm", "\"image_dirpole.rows-0-256.pfm\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {"\x1b[31mred\x1b[0m", "\"\\x1b[31mred\\x1b[0m\""},
        {"\x1b]0;title\x07", "\"\\x1b]0;title\\x07\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"\x7f", "\"\\x7f\""},
        // C1 controls are UTF-8 too, and a terminal may act on them: U+009B is a CSI.
        {"\xc2\x9b"
         "2J",
         "\"\\xc2\\x9b2J\""},
        {"\xc2\x80\xc2\x9f", "\"\\xc2\\x80\\xc2\\x9f\""},
        // Printable UTF-8 stays: U+00A0, U+00E9, U+20AC, U+1F600.
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Bytes outside UTF-8, one escape each; what follows them is read afresh.
        {"\xe9t\xe9", "\"\\xe9t\\xe9\""},
        {"\xc3", "\"\\xc3\""},
        {"\xc0\xaf", "\"\\xc0\\xaf\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        {"\xf0\x9f\x98", "\"\\xf0\\x9f\\x98\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.shown) << c.shown;
}

TEST(Text, Utf8SequenceAtItsBoundaries) {
    struct Case {
        const char* bytes;
        size_t length;  // 0: not well-formed
        char32_t code;
    } const cases[] = {
        {"\x7f", 1, 0x7f},
        {"\xc2\x80", 2, 0x80},
        {"\xdf\xbf", 2, 0x7ff},
        {"\xe0\xa0\x80", 3, 0x800},
        {"\xed\x9f\xbf", 3, 0xd7ff},
        {"\xee\x80\x80", 3, 0xe000},
        {"\xef\xbf\xbf", 3, 0xffff},
        {"\xf0\x90\x80\x80", 4, 0x10000},
        {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
        {"\xc1\xbf", 0, 0},          // overlong
        {"\xe0\x9f\xbf", 0, 0},      // overlong
        {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong
        {"\xed\xbf\xbf", 0, 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xf5\x80\x80\x80", 0, 0},
        {"\xbf", 0, 0},
        {"\xe2\x82", 0, 0},  // cut short
        {"\xe2\x82z", 0, 0},
    };
    for (const Case& c : cases) {
        char32_t code = 0;
        const size_t length = utf8Sequence(c.bytes, 0, code);
        EXPECT_EQ(length, c.length) << quoted(c.bytes);
        if (c.length > 0) {
            EXPECT_EQ(code, c.code) << quoted(c.bytes);
        }
    }
}
