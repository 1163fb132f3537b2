/*
 * Checks text clipping, UTF-8 validation and trimming of leading white space, mostly through
 * tables of input and expected output. The tables show that clip_text drops control characters
 * before it counts, and that its limit counts code points, not bytes.
 */
#include <gtest/gtest.h>

#include "support/text.hpp"

using namespace zanvo;

TEST(ClipText, Cases) {
    // Each of the 90 letters takes two bytes, so a clip to 80 characters must keep 160 bytes.
    const std::string cyr90 = [] {
        std::string s;
        for (int i = 0; i < 90; ++i) s += "ж";
        return s;
    }();
    struct Case {
        std::string in;
        std::size_t n;
        std::string out;
    } cases[] = {
        {"a\tb\nc\rd", 10, "abcd"},
        {"a b\u00A0c\u2028d", 10, "a b\u00A0c\u2028d"},
        {std::string(100, '\x01') + "abc", 2, "ab"},
        {"abc", 0, ""},
        {"", 5, ""},
        {cyr90, 80, cyr90.substr(0, 160)},
        {"\U0001F600x", 1, "\U0001F600"},
        {"x\u0085y\u009F\u007Fz\u00A0", 10, "xyz\u00A0"},
        {std::string("a\0b", 3), 5, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_text(c.in, c.n), c.out) << c.in;
}

TEST(ClipText, InvalidBytesBecomeOneReplacementEach) {
    // The literal is split because the hex escape would otherwise swallow the b. The letter a and
    // two replacements use up the limit of 3, so b is cut.
    EXPECT_EQ(clip_text("a\xff\xfe" "b", 3), "a\uFFFD\uFFFD");
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong slash
    EXPECT_TRUE(is_valid_utf8("жx\U0001F600"));
}

TEST(TrimLeadingWhiteSpace, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\rx ", "x "},
        {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x", "x"},
        {"\u200Bx", "\u200Bx"},  // zero width space is no white space
        {"\u180Ex", "\u180Ex"},
        {"\u00A1x", "\u00A1x"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_leading_white_space(c.in), c.out) << c.in;
}
