// Content versions: their text forms, white space, limits, JSON forms and display.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "feed/content_version.hpp"
#include "feed/json_reader.hpp"

namespace mb {
namespace {

std::string parsed(std::string_view text) {
    auto version = parse_content_version(text);
    return version ? display_content_version(*version) : version.error();
}

std::string refusal(std::string_view trimmed) {
    return std::string(trimmed) + " is not a content version (1000 and up, or v10.N)";
}

struct Case {
    std::string_view text;
    std::string_view expected;  // the version shown, or the text named in the refusal
    bool accepted;
};

class TextForms : public testing::TestWithParam<Case> {};

TEST_P(TextForms, ReadOrRefuse) {
    const Case& c = GetParam();
    EXPECT_EQ(parsed(c.text), c.accepted ? std::string(c.expected) : refusal(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TextForms,
    testing::Values(Case{"1021", "1021", true}, Case{"01021", "1021", true}, Case{"v10.21", "1021", true},
                    Case{"v10.021", "1021", true}, Case{" 1021 ", "1021", true}, Case{"\t1021\r\n", "1021", true},
                    Case{"\r\n v10.21\t", "1021", true}, Case{"v10", "1000", true}, Case{"v10.0", "1000", true},
                    Case{"1000", "1000", true}, Case{"4294967295", "4294967295", true},
                    Case{"v10.4294966295", "4294967295", true},
                    Case{"\xC2\xA0" "1021\xE3\x80\x80", "1021", true},
                    Case{"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80\xC2\x85\x0B\x0C"
                         "1021",
                         "1021", true},
                    Case{"999", "999", false}, Case{"0999", "0999", false}, Case{"+1021", "+1021", false},
                    Case{"-1021", "-1021", false}, Case{"1021.0", "1021.0", false}, Case{"1 021", "1 021", false},
                    Case{"V10.5", "V10.5", false}, Case{"v10.", "v10.", false}, Case{"v10.x", "v10.x", false},
                    Case{"v10.+5", "v10.+5", false}, Case{"v105", "v105", false}, Case{"v10 .5", "v10 .5", false},
                    Case{"4294967296", "4294967296", false}, Case{"v10.4294966296", "v10.4294966296", false},
                    Case{"99999999999999999999", "99999999999999999999", false}, Case{"", "", false},
                    Case{"   ", "", false}, Case{" \xE2\x80\x8B" "1021", "\xE2\x80\x8B" "1021", false},
                    Case{"v1", "v1", false}, Case{"1021\xC2\xA0x", "1021\xC2\xA0x", false}));

TEST(ContentVersion, RefusalOfEmptyTextBeginsWithABlank) {
    EXPECT_EQ(parsed("   "), " is not a content version (1000 and up, or v10.N)");
}

TEST(ContentVersion, ComparesByNumberWhateverTheForm) {
    EXPECT_EQ(*parse_content_version("v10.5"), *parse_content_version("1005"));
    EXPECT_EQ(display_content_version(*parse_content_version("v10.5")), "1005");
    EXPECT_LT(*parse_content_version("1000"), *parse_content_version("v10.1"));
}

std::string read_json(std::string_view document) {
    JsonReader reader(document);
    auto version = read_content_version_value(reader);
    if (!version) return version.error().text();
    if (auto end = reader.finish(); !end) return end.error().text();
    return display_content_version(*version);
}

constexpr std::string_view expecting = "a content version: 1021, or the legacy \"v10.21\"";

TEST(ContentVersion, ReadsItsJsonForms) {
    const std::string tail = std::string(", expected ") + std::string(expecting);
    EXPECT_EQ(read_json("\"v10.5\""), "1005");
    EXPECT_EQ(read_json("1005"), "1005");
    EXPECT_EQ(read_json(" \" 1021 \" "), "1021");
    EXPECT_EQ(read_json("\"v\\u0031" "0.5\""), "1005");  // unescaped before it is read
    EXPECT_EQ(read_json("1005.0"), "invalid type: floating point `1005.0`" + tail + " at line 1 column 6");
    EXPECT_EQ(read_json("1e3"), "invalid type: floating point `1000.0`" + tail + " at line 1 column 3");
    EXPECT_EQ(read_json("-0"), "invalid type: floating point `-0.0`" + tail + " at line 1 column 2");
    EXPECT_EQ(read_json("18446744073709551616"),
              "invalid type: floating point `1.8446744073709552e19`" + tail + " at line 1 column 20");
    EXPECT_EQ(read_json("-1"), refusal("-1") + " at line 1 column 2");
    EXPECT_EQ(read_json("999"), refusal("999") + " at line 1 column 3");
    EXPECT_EQ(read_json("4294967296"), refusal("4294967296") + " at line 1 column 10");
    EXPECT_EQ(read_json("\"1021x\""), refusal("1021x") + " at line 1 column 7");
    EXPECT_EQ(read_json("null"), "invalid type: null" + tail + " at line 1 column 4");
    EXPECT_EQ(read_json("true"), "invalid type: boolean `true`" + tail + " at line 1 column 4");
    EXPECT_EQ(read_json("false"), "invalid type: boolean `false`" + tail + " at line 1 column 5");
    EXPECT_EQ(read_json("[1021]"), "invalid type: sequence" + tail + " at line 1 column 1");
    EXPECT_EQ(read_json("[]"), "invalid type: sequence" + tail + " at line 1 column 2");
    EXPECT_EQ(read_json("{\"a\": 1}"), "invalid type: map" + tail + " at line 1 column 1");
    EXPECT_EQ(read_json(""), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(read_json("x"), "expected value at line 1 column 1");
    EXPECT_EQ(read_json("nul"), "EOF while parsing a value at line 1 column 3");
}

}  // namespace
}  // namespace mb
