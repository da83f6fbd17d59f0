/*
 * Checks the UTF-8 helpers: telling well-formed text from malformed, taking code points one at a
 * time off the front of a view, and trimming Unicode white space from both ends.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace mb::platform {
namespace {

TEST(Utf8, TellsWellFormedText) {
    for (const std::string_view good : {"", "abc", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    // Stray continuation, overlong forms, a surrogate, beyond U+10FFFF, cut short.
    for (const std::string_view bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                       "\xE4\xB8", "a\xFF", "\xF8\x88\x80\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, PopsOneCodePointAtATime) {
    std::string_view text = "a\xE4\xB8\xAD\xFF";
    // Each successful pop drops that code point's bytes from the view, so the next call starts at
    // the following character; a failed pop drops nothing.
    EXPECT_EQ(pop_code_point(text), U'a');
    EXPECT_EQ(pop_code_point(text), U'\u4E2D');
    EXPECT_EQ(pop_code_point(text), std::nullopt);
    EXPECT_EQ(text, "\xFF");  // left as it was
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
    // Trimming stops at the first byte that is not white space, malformed or not, so a stray byte
    // stays while the space after it goes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t\r\n\v\fa b\u0085", "a b"},
        {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
        {"\u200B x", "\u200B x"},  // zero-width space is not white space
        {"   ", ""},
        {"\xFF ", "\xFF"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(trim_unicode_white_space(input), expected) << input;
}

}  // namespace
}  // namespace mb::platform
