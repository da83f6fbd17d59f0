#include "brondal-data/gbk.hpp"

#include <gtest/gtest.h>

#include "brondal-data/gbk_table.hpp"

namespace mb {
namespace {

struct KnownPair {
    char32_t code_point;
    std::string bytes;
};

TEST(GbkEncoder, EncodesKnownPairs) {
    const KnownPair pairs[] = {
        {U'a', "a"},
        {U'\u20AC', "\x80"},      // the euro sign is the one single byte above ASCII
        {U'\u4E2D', "\xD6\xD0"},  // 中
        {U'\u6587', "\xCE\xC4"},  // 文
        {U'\u3000', "\xA1\xA1"},  // ideographic space, its first code
        {U'\u00B7', "\xA1\xA4"},
        {U'\u2014', "\xA1\xAA"},
        {U'\u01F9', "\xA8\xBF"},
        {U'\u1E3F', "\xA8\xBC"},
        {U'\uFE10', "\xA6\xD9"},  // moved out of private use by GB18030-2022...
        {U'\uE78D', "\xA6\xD9"},  // ...while the old private-use code point still encodes
        {U'\u9FB4', "\xFE\x59"},
        {U'\uE000', "\xAA\xA1"},  // user-defined area
        {U'\uFFE5', "\xA3\xA4"},
        {U'\u00E9', "\xA8\xA6"},  // é
    };
    for (const auto& [code_point, bytes] : pairs) {
        const auto encoded = encode_gbk_code_point(code_point);
        ASSERT_TRUE(encoded) << std::hex << static_cast<std::uint32_t>(code_point);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded->bytes), encoded->size), bytes)
            << std::hex << static_cast<std::uint32_t>(code_point);
    }
}

TEST(GbkEncoder, RefusesCodePointsWithoutTwoByteCode) {
    // U+E5E5 is refused by rule; the rest need four-byte sequences or have none.
    for (const char32_t code_point : {U'\uE5E5', U'\u0080', U'\u00A5', U'\u20AD', U'\U0001F600', U'\U00020000'}) {
        EXPECT_FALSE(encode_gbk_code_point(code_point)) << std::hex << static_cast<std::uint32_t>(code_point);
    }
}

TEST(GbkEncoder, EncodesStringsAndRefusesWhole) {
    EXPECT_EQ(encode_gbk("\u4E2D\u6587/a"), "\xD6\xD0\xCE\xC4/a");
    EXPECT_EQ(encode_gbk(""), "");
    EXPECT_FALSE(encode_gbk("a\U0001F600b"));
    EXPECT_FALSE(encode_gbk("a\xFF"));  // not UTF-8
}

TEST(GbkTable, HoldsOnlyValidTwoByteCodesInOrder) {
    const auto mappings = gbk_detail::gbk_mappings();
    ASSERT_GT(mappings.size(), 20000u);
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const auto& m = mappings[i];
        if (i > 0) {
            ASSERT_LT(mappings[i - 1].code_point, m.code_point);
        }
        if (m.code < 0x100) {
            EXPECT_EQ(m.code_point, 0x20AC);
            EXPECT_EQ(m.code, 0x80);
            continue;
        }
        const unsigned lead = m.code >> 8, trail = m.code & 0xFF;
        EXPECT_TRUE(lead >= 0x81 && lead <= 0xFE) << std::hex << m.code;
        EXPECT_TRUE(trail >= 0x40 && trail <= 0xFE && trail != 0x7F) << std::hex << m.code;
    }
}

}  // namespace
}  // namespace mb
