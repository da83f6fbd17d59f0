// The JSON reader's syntax rules, error texts and positions, found-value texts,
// integer widths and the nesting limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "feed/json_reader.hpp"

namespace mb {
namespace {

// Reads any one value as a document, checking its form only.
std::string skim(std::string_view document) {
    JsonReader reader(document);
    // skip_value checks the syntax of one value without keeping it. finish runs only when that
    // succeeded, so the first error found is the one reported.
    auto value = reader.skip_value();
    // finish accepts only whitespace after the value. Anything else gives "trailing characters" at
    // that byte, as "[] x" shows with column 4.
    if (value) value = reader.finish();
    // The error text already carries the place, in the form "at line L column C".
    return value ? "ok" : value.error().text();
}

// Pairs a document with the exact text expected back: "ok", or an error with its place. Several
// parameterised suites share it.
struct Case {
    std::string_view document;
    std::string_view expected;
};

class Syntax : public testing::TestWithParam<Case> {};

TEST_P(Syntax, GivesTheTextAndPlace) { EXPECT_EQ(skim(GetParam().document), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Documents, Syntax,
    testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"   ", "EOF while parsing a value at line 1 column 3"},
        Case{" \t\r\n[ 1 , {\"a\" : [true, false, null, \"x\", -0.5e-3]} ]\n\t ", "ok"},
        Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Case{"[] x", "trailing characters at line 1 column 4"},
        Case{"[1,2", "EOF while parsing a list at line 1 column 4"},
        Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Case{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Case{"[1,", "EOF while parsing a value at line 1 column 3"},
        Case{"[1,]", "trailing comma at line 1 column 4"},
        Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Case{"{1:2}", "key must be a string at line 1 column 2"},
        Case{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        Case{"[,1]", "expected value at line 1 column 2"},
        Case{"tru", "EOF while parsing a value at line 1 column 3"},
        Case{"nul!", "expected ident at line 1 column 4"},
        Case{"[fals]", "expected ident at line 1 column 6"},
        Case{"01", "invalid number at line 1 column 2"},
        Case{"-", "invalid number at line 1 column 1"},
        Case{"-x", "invalid number at line 1 column 2"},
        Case{"1.", "invalid number at line 1 column 2"},
        Case{"1.e5", "invalid number at line 1 column 3"},
        Case{"1e", "invalid number at line 1 column 2"},
        Case{"+1", "expected value at line 1 column 1"},
        Case{".5", "expected value at line 1 column 1"},
        Case{"1e999", "ok"},
        Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Case{"\"\\x\"", "invalid escape at line 1 column 3"},
        Case{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        Case{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        Case{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        Case{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        Case{"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Case{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Case{"\"\\uD83D\\uDE00 \\u00e9 \\/\\b\\f\\n\\r\\t\\\"\\\\\"", "ok"},
        Case{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Case{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        Case{"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        Case{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        Case{"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        Case{"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
        Case{"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "ok"},
        Case{"[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"},
        Case{"{\n  \"a\": [1,\n   2,]\n}", "trailing comma at line 3 column 6"}));

// The limit is 127 open containers. The 128th bracket fails at column 128, the byte that would go
// one level too deep.
TEST(JsonReader, NestsAtMost127Deep) {
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(skim(deepest), "ok");
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(skim(too_deep), "recursion limit exceeded at line 1 column 128");
    // Objects count alike, and the depth is given back as containers close.
    std::string objects;
    // Each {"a": is five bytes, so 127 of them fill columns 1 to 635 and the 128th brace sits at
    // column 636. No value or closing brace is needed, because the limit trips first.
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(skim(objects), "recursion limit exceeded at line 1 column 636");
    std::string siblings = "[";
    // Two hundred sibling groups, each 101 deep counting the outer array, open 20,001 containers
    // in all. They still pass, because only the current depth counts.
    for (int i = 0; i < 200; ++i) siblings += std::string(100, '[') + std::string(100, ']') + ",";
    siblings += "0]";
    EXPECT_EQ(skim(siblings), "ok");
}

// 100,000 brackets fail at the same column 128 as the limit test, so reading stops there. The
// unterminated string reports column 100,001: the quote plus every letter read before the input
// ran out. A 5,000-digit integer passes, so skipping puts no cap on a number's length.
TEST(JsonReader, HugeInputsFailCleanly) {
    // Long runs of anything end in an error, never in a crash or a deep stack.
    EXPECT_EQ(skim(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(skim("\"" + std::string(100000, 'a')), "EOF while parsing a string at line 1 column 100001");
    EXPECT_EQ(skim(std::string(5000, '9')), "ok");
}

// Thin wrapper so the expectations below read as a table.
std::string shortest(double value) { return shortest_float_text(value); }

TEST(JsonReader, WritesFloatsInTheirShortestExactForm) {
    EXPECT_EQ(shortest(3.0), "3.0");
    EXPECT_EQ(shortest(-0.0), "-0.0");
    EXPECT_EQ(shortest(0.0), "0.0");
    EXPECT_EQ(shortest(1005.0), "1005.0");
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(12.34), "12.34");
    EXPECT_EQ(shortest(0.001234), "0.001234");
    EXPECT_EQ(shortest(0.0001), "0.0001");
    EXPECT_EQ(shortest(0.00001), "0.00001");
    EXPECT_EQ(shortest(0.000001), "1e-6");
    EXPECT_EQ(shortest(1.5e-7), "1.5e-7");
    EXPECT_EQ(shortest(1e15), "1000000000000000.0");
    EXPECT_EQ(shortest(1e16), "1e16");
    EXPECT_EQ(shortest(1.8446744073709552e19), "1.8446744073709552e19");
    EXPECT_EQ(shortest(1e300), "1e300");
    EXPECT_EQ(shortest(-2.5e-300), "-2.5e-300");
    EXPECT_EQ(shortest(std::numeric_limits<double>::max()), "1.7976931348623157e308");
    EXPECT_EQ(shortest(std::numeric_limits<double>::denorm_min()), "5e-324");
}

TEST(JsonReader, WritesFoundStringsEscaped) {
    EXPECT_EQ(found_string("3"), "string \"3\"");
    EXPECT_EQ(found_string("a\"b\\c"), "string \"a\\\"b\\\\c\"");
    EXPECT_EQ(found_string(std::string_view("\n\r\t\0\x01\x7f", 6)), "string \"\\n\\r\\t\\0\\u{1}\\u{7f}\"");
    EXPECT_EQ(found_string("\xC2\x85\xC3\xA9"), "string \"\\u{85}\xC3\xA9\"");
}

// One value read by a step, then the end of the document.
template <class Read>
std::string read_one(std::string_view document, Read read) {
    // Runs the given step on a fresh reader, then requires the end of input. Either failure
    // returns its text; otherwise the result is "ok " plus the value as std::to_string writes it,
    // so Read must yield a numeric JsonResult.
    JsonReader reader(document);
    auto value = read(reader);
    if (!value) return value.error().text();
    if (auto end = reader.finish(); !end) return end.error().text();
    return "ok " + std::to_string(*value);
}

class Unsigned32 : public testing::TestWithParam<Case> {};

TEST_P(Unsigned32, ReadsWithinItsWidth) {
    EXPECT_EQ(read_one(GetParam().document, [](JsonReader& r) { return r.read_u32(); }), GetParam().expected);
}

// Integers outside 0..4294967295 are an "invalid value" showing the integer as written. Anything
// with a fraction, an exponent or a minus zero is a floating point, shown in the shortest form
// (3e2 as 300.0). An integer too large for 64 bits turns into a floating point as well. 1e400
// overflows a double and is out of range, while 1e-400 and 0e99999999999 read as 0.0. Scalars are
// reported where they end, but " [3]" and "{}" are reported before their opening byte.
INSTANTIATE_TEST_SUITE_P(
    Values, Unsigned32,
    testing::Values(Case{"0", "ok 0"}, Case{" 4294967295 ", "ok 4294967295"},
                    Case{"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
                    Case{"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
                    Case{"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
                    Case{"3.0", "invalid type: floating point `3.0`, expected u32 at line 1 column 3"},
                    Case{"3e2", "invalid type: floating point `300.0`, expected u32 at line 1 column 3"},
                    Case{"18446744073709551616",
                         "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 20"},
                    Case{"1e400", "number out of range at line 1 column 5"},
                    Case{"1e99999999999", "number out of range at line 1 column 12"},
                    Case{"1e-400", "invalid type: floating point `0.0`, expected u32 at line 1 column 6"},
                    Case{"0e99999999999", "invalid type: floating point `0.0`, expected u32 at line 1 column 13"},
                    Case{"\"3\"", "invalid type: string \"3\", expected u32 at line 1 column 3"},
                    Case{"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
                    Case{"false", "invalid type: boolean `false`, expected u32 at line 1 column 5"},
                    Case{"null", "invalid type: null, expected u32 at line 1 column 4"},
                    Case{" [3]", "invalid type: sequence, expected u32 at line 1 column 1"},
                    Case{"{}", "invalid type: map, expected u32 at line 1 column 0"},
                    Case{"03", "invalid number at line 1 column 2"},
                    Case{"3 3", "trailing characters at line 1 column 3"},
                    Case{"", "EOF while parsing a value at line 1 column 0"},
                    Case{"x", "expected value at line 1 column 1"}));

TEST(JsonReader, ReadsEachUnsignedWidth) {
    auto u64 = [](JsonReader& r) { return r.read_u64(); };
    auto usize = [](JsonReader& r) { return r.read_usize(); };
    EXPECT_EQ(read_one("18446744073709551615", u64), "ok 18446744073709551615");
    // At the u64 edges, -2^63 still fits a signed 64-bit integer, so it is rejected as an integer
    // value. One less no longer fits and becomes the float -9.223372036854776e18, which gives a
    // type error instead.
    EXPECT_EQ(read_one("-1", u64), "invalid value: integer `-1`, expected u64 at line 1 column 2");
    EXPECT_EQ(read_one("-9223372036854775808", u64),
              "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20");
    EXPECT_EQ(read_one("-9223372036854775809", u64),
              "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 20");
    // The message names usize as the expected type.
    EXPECT_EQ(read_one("5", usize), "ok 5");
    EXPECT_EQ(read_one("-5", usize), "invalid value: integer `-5`, expected usize at line 1 column 2");
}

TEST(JsonReader, ReadsStringsWithAndWithoutEscapes) {
    JsonReader reader(R"(["plain", "tab\there \u00e9 \ud83d\ude00", ""])");
    std::vector<std::string> seen;
    // The step is called for each element. A failed read_string is passed back unchanged as the
    // step's result.
    auto read = reader.read_array("a sequence", [&](JsonReader& r) -> JsonResult<void> {
        auto text = r.read_string();
        if (!text) return std::unexpected(text.error());
        seen.emplace_back(*text);
        return {};
    });
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(seen, (std::vector<std::string>{"plain", "tab\there \xC3\xA9 \xF0\x9F\x98\x80", ""}));
}

TEST(JsonReader, StringErrorsWinOverTypeErrors) {
    auto u32 = [](JsonReader& r) { return r.read_u32(); };
    // Under a typed read, a broken string still reports its own syntax error, not a type error.
    EXPECT_EQ(read_one("\"\\q\"", u32), "invalid escape at line 1 column 3");
    // When input runs out inside a literal or number, a typed read reports "EOF while parsing a
    // value" at the last byte, whereas skim gives "invalid number" for "-" and "1.". When a wrong
    // byte follows instead, as in "1.x" and "1ex", the error is "invalid number" at that byte.
    EXPECT_EQ(read_one("nul", u32), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(read_one("-", u32), "EOF while parsing a value at line 1 column 1");
    EXPECT_EQ(read_one("1.", u32), "EOF while parsing a value at line 1 column 2");
    EXPECT_EQ(read_one("1.x", u32), "invalid number at line 1 column 3");
    EXPECT_EQ(read_one("1e+", u32), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(read_one("1ex", u32), "invalid number at line 1 column 3");
}

}  // namespace
}  // namespace mb
