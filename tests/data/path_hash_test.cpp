/*
 * Checks how a virtual path becomes a WDF uid: ASCII letters are lowered, the text is encoded to
 * GBK, and the bytes are hashed, with known uids pinned. Paths longer than 256 encoded bytes, and
 * characters with no two-byte GBK code, are refused with the error text shown.
 */
#include "brondal-data/path_hash.hpp"

#include <gtest/gtest.h>

namespace mb {
namespace {

// Turns a uid result into comparable text: the error's display string, or a fixed string on
// success that matches no error text.
std::string error_text(const std::expected<std::uint32_t, WdfError>& result) {
    return result ? std::string("no error") : display_wdf_error(result.error());
}

TEST(WdfPathUid, MatchesKnownUids) {
    EXPECT_EQ(wdf_path_uid("abc"), 0x10E668B5u);
    EXPECT_EQ(wdf_path_uid("data/map/a.dds"), 0x878D2BBBu);
    EXPECT_EQ(wdf_path_uid("Data/Map/A.DDS"), 0x878D2BBBu);
    // These are the GBK bytes of 中文/a, so hashing them directly must give the same uid as passing
    // the UTF-8 path, which is encoded first.
    const std::uint8_t gbk_path[] = {0xD6, 0xD0, 0xCE, 0xC4, 0x2F, 0x61};
    EXPECT_EQ(wdf_hash_bytes(gbk_path), 0x69D15F8Cu);
    EXPECT_EQ(wdf_path_uid("\u4E2D\u6587/a"), 0x69D15F8Cu);
}

TEST(WdfPathUid, LowersOnlyAsciiLetters) {
    EXPECT_EQ(wdf_path_uid("A/B.TXT"), wdf_path_uid("a/b.txt"));
    EXPECT_NE(wdf_path_uid("\u00C9.txt"), wdf_path_uid("\u00E9.txt"));  // É and é
}

TEST(WdfPathUid, EmptyInputHashesTheTwoConstantWordsOnly) { EXPECT_EQ(wdf_path_uid(""), wdf_hash_bytes({})); }

TEST(WdfPathUid, BoundsTheLength) {
    constexpr auto too_long = "invalid WDF virtual path: encoded paths must be no longer than 256 bytes";
    // 256 ASCII bytes is the limit itself and is accepted; one byte more is refused.
    EXPECT_TRUE(wdf_path_uid(std::string(256, 'a')));
    EXPECT_EQ(error_text(wdf_path_uid(std::string(257, 'a'))), too_long);

    std::string chinese;
    for (int i = 0; i < 128; ++i) chinese += "\u4E2D";
    EXPECT_TRUE(wdf_path_uid(chinese));  // 256 bytes exactly
    for (int i = 0; i < 72; ++i) chinese += "\u4E2D";
    EXPECT_EQ(error_text(wdf_path_uid(chinese)), too_long);  // 200 characters, 400 bytes
    // The character count is tested before the encoding.
    EXPECT_EQ(error_text(wdf_path_uid(std::string(257, 'a') + "\U0001F600")), too_long);
}

TEST(WdfPathUid, RefusesCharactersWithoutGbkCode) {
    constexpr auto unrepresentable =
        "invalid WDF virtual path: path cannot be represented in the installed catalog encoding";
    EXPECT_EQ(error_text(wdf_path_uid("icons/\U0001F600.png")), unrepresentable);
    // The encoder refuses U+E5E5 by rule even though it lies in a GBK area, so it fails the same
    // way as a character with no two-byte code.
    EXPECT_EQ(error_text(wdf_path_uid("a\uE5E5")), unrepresentable);
}

}  // namespace
}  // namespace mb
