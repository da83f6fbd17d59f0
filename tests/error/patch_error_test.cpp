/*
 * Checks how patch errors turn into user-facing text. I/O errors show the path, a colon, then
 * either the OS message with its errno number or a custom message. Text variants come out
 * verbatim, and wrapped errors put their context first. Path bytes that are not valid UTF-8 are
 * shown through the lossy conversion, whose replacement rules are tested on their own at the end.
 */
#include "error/patch_error.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(PatchErrorDisplay, MissingFileShowsPathAndOsError) {
    const std::filesystem::path missing = "/nonexistent-folder/nothing.txt";
    // The probe only confirms the path is absent on this machine; the error itself is built from
    // ENOENT, not from the failed open.
    std::ifstream probe(missing);
    ASSERT_FALSE(probe.is_open());
    const auto error = io_error_at(missing, IoCause::from_errno(ENOENT));
    EXPECT_EQ(display_patch_error(error), "/nonexistent-folder/nothing.txt: No such file or directory (os error 2)");
}

TEST(PatchErrorDisplay, TextVariantsShowTheirTextUnchanged) {
    // A newline and format-like placeholders show that display neither splits the text nor treats
    // it as a format string.
    const std::string text = "line one\nline two: {} %s";
    EXPECT_EQ(display_patch_error(PatchError(PatchError::Wrapped{text})), text);
    EXPECT_EQ(display_patch_error(PatchError::message(text)), text);
    EXPECT_EQ(display_patch_error(PatchError::wrapped("https://x/feed.json", "http status: 404")),
              "https://x/feed.json: http status: 404");
}

TEST(PatchErrorDisplay, Cases) {
    struct Case {
        std::filesystem::path path;
        IoCause cause;
        std::string expected;
    };
    // An empty path still gets the ": " separator, only errno causes get the "(os error N)"
    // suffix, and an invalid byte in a path is replaced rather than dropped.
    const Case cases[] = {
        {"", IoCause::from_errno(ENOENT), ": No such file or directory (os error 2)"},
        {"a/b", IoCause::from_errno(EACCES), "a/b: Permission denied (os error 13)"},
        {"x", IoCause::custom("failed to fill whole buffer"), "x: failed to fill whole buffer"},
        {"bad\xff" "name", IoCause::from_errno(ENOENT), "bad\xEF\xBF\xBDname: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_patch_error(io_error_at(c.path, c.cause)), c.expected);
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    // Each broken part yields its own replacement, so an overlong pair gives two and a surrogate
    // triple gives three, while valid two- and four-byte sequences pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                    // truncated sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong: two bad bytes
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

}  // namespace
}  // namespace mb
