// The feed and the base index: both record forms, optional, unknown, duplicate
// and missing fields, widths, nested records and their exact error texts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "feed/json_reader.hpp"
#include "feed/records.hpp"

namespace mb {
namespace {

template <class T>
std::string outcome(const JsonResult<T>& result) {
    // Turns a result into "ok" or its error text, so each parameterised case compares one string.
    return result ? "ok" : result.error().text();
}

// Mixes both record forms: objects whose fields may come in any order, and arrays whose elements
// are read by position. "latest" and p1's "base" are strings while other versions are numbers,
// base "bytes" is the largest u64, and "launcher" is an explicit null.
constexpr std::string_view full_feed = R"({
  "format": 3,
  "channel": "live",
  "latest": "v10.2",
  "base": {"version": 1000, "index": "base/index.json", "sha256": "aa", "files": 5,
           "bytes": 18446744073709551615,
           "pack": {"path": "packs/base.pack", "sha256": "bb", "bytes": 100, "table": "packs/base.json",
                    "table_sha256": "cc"}},
  "patches": [
    {"pack": ["packs/p1.pack", "ee", 8, "packs/p1.json", "ff"], "id": "p1", "version": 1001, "base": "1000",
     "manifest": "m/p1.json", "sha256": "dd", "bytes": 7},
    ["p2", "v10.2", 1001, "m/p2.json", "gg", 9,
     {"path": "packs/p2.pack", "sha256": "hh", "bytes": 10, "table": "t2", "table_sha256": "ii"}]
  ],
  "program": {"version": "2.1.0",
              "files": [{"path": "bin/g\u00e4me", "bytes": 3, "sha256": "jj"}, ["bin/lib.so", 4, "kk"]],
              "pack": {"path": "packs/prog.pack", "sha256": "ll", "bytes": 11, "table": "t3", "table_sha256": "mm"}},
  "launcher": null
}
)";

TEST(Feed, ReadsEveryRecordInEitherForm) {
    auto feed = parse_feed(full_feed);
    ASSERT_TRUE(feed) << feed.error().text();

    Feed expected;
    expected.format = 3;
    expected.channel = "live";
    // The legacy "v10.2" is read as 1002; the tests also read "v10.5" as 1005 and "v10.7" as 1007.
    expected.latest = ContentVersion{1002};
    // Positional order is version, index, sha256, files, bytes, pack, the same order a BaseRef
    // array uses in the JSON.
    expected.base = BaseRef{ContentVersion{1000}, "base/index.json", "aa", 5, 18446744073709551615ull,
                            PackRef{"packs/base.pack", "bb", 100, "packs/base.json", "cc"}};
    // The array form of p2 lists id, version, base, manifest, sha256, bytes, pack, so "v10.2" is
    // its version and 1001 its base.
    expected.patches = {
        PatchRef{"p1", ContentVersion{1001}, ContentVersion{1000}, "m/p1.json", "dd", 7,
                 PackRef{"packs/p1.pack", "ee", 8, "packs/p1.json", "ff"}},
        PatchRef{"p2", ContentVersion{1002}, ContentVersion{1001}, "m/p2.json", "gg", 9,
                 PackRef{"packs/p2.pack", "hh", 10, "t2", "ii"}},
    };
    expected.program = ProgramRef{"2.1.0",
                                  {BaseFile{"bin/g\xC3\xA4me", 3, "jj"}, BaseFile{"bin/lib.so", 4, "kk"}},
                                  PackRef{"packs/prog.pack", "ll", 11, "t3", "mm"}};
    EXPECT_EQ(*feed, expected);
}

TEST(Feed, LeavesOptionalRecordsAbsent) {
    // Each document leaves every optional record absent. A record may be omitted, set to null, or
    // left off the end of the array form, and whitespace that includes \r and \t is allowed around
    // the document.
    for (std::string_view document : {
             R"({"format": 3, "channel": "live", "latest": 1000, "patches": []})",
             R"({"patches": [], "launcher": null, "program": null, "base": null, "latest": 1000, "channel": "live", "format": 3})",
             R"([3, "live", 1000, null, []])",
             R"([3, "live", 1000, null, [], null, null])",
             " \r\n\t[3, \"live\", 1000, null, []]\n\t\r ",
         }) {
        auto feed = parse_feed(document);
        ASSERT_TRUE(feed) << document << ": " << feed.error().text();
        EXPECT_FALSE(feed->base);
        EXPECT_FALSE(feed->program);
        EXPECT_FALSE(feed->launcher);
        EXPECT_TRUE(feed->patches.empty());
        EXPECT_EQ(feed->latest, ContentVersion{1000});
    }
}

TEST(Feed, ReadsTheLatestVersionInEitherJsonForm) {
    auto text = parse_feed(R"({"format": 3, "channel": "live", "latest": "v10.5", "patches": []})");
    auto number = parse_feed(R"({"format": 3, "channel": "live", "latest": 1005, "patches": []})");
    ASSERT_TRUE(text);
    ASSERT_TRUE(number);
    EXPECT_EQ(text->latest, ContentVersion{1005});
    EXPECT_EQ(number->latest, ContentVersion{1005});
}

// One document and the exact text it must produce, or "ok" when it parses.
struct Case {
    std::string_view document;
    std::string_view expected;
};

class FeedErrors : public testing::TestWithParam<Case> {};

TEST_P(FeedErrors, GiveTheirTextAndPlace) { EXPECT_EQ(outcome(parse_feed(GetParam().document)), GetParam().expected); }

// Missing fields are reported at the column just past the object's closing brace, unknown and
// duplicate keys at the end of the key, and numbers at their last digit. Reading stops at the
// first fault in document order, so a partial document reports that fault and nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Documents, FeedErrors,
    testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"{}", "missing field `format` at line 1 column 2"},
        Case{R"({"format": 3})", "missing field `channel` at line 1 column 13"},
        Case{R"({"format": 3, "channel": "live", "latest": 1000})", "missing field `patches` at line 1 column 48"},
        Case{R"({"format": 3, "channel": "live", "latest": 1000, "patches": null})",
             "invalid type: null, expected a sequence at line 1 column 64"},
        Case{R"({"Format": 3})",
             "unknown field `Format`, expected one of `format`, `channel`, `latest`, `base`, `patches`, `program`, "
             "`launcher` at line 1 column 9"},
        Case{R"({"format": 3, "format": 3})", "duplicate field `format` at line 1 column 22"},
        Case{R"({"base": null, "base": null})", "duplicate field `base` at line 1 column 21"},
        Case{R"([3, "live", 1000, null])", "invalid length 4, expected struct Feed with 7 elements at line 1 column 23"},
        Case{R"([3, "live", 1000])", "invalid length 4, expected struct Feed with 7 elements at line 1 column 17"},
        Case{R"([3, "live"])", "invalid length 2, expected struct Feed with 7 elements at line 1 column 11"},
        Case{R"([])", "invalid length 0, expected struct Feed with 7 elements at line 1 column 2"},
        Case{R"([3, "live", 1000, null, [], null, null, 1])", "trailing characters at line 1 column 41"},
        Case{R"([3, "live", 1000, null, [],])", "trailing comma at line 1 column 28"},
        Case{R"({"format": 3,})", "trailing comma at line 1 column 14"},
        Case{R"({"format": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        Case{R"({"format": 3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 14"},
        Case{R"({"format": "3"})", "invalid type: string \"3\", expected u32 at line 1 column 14"},
        Case{R"({"format": 3, "channel": "live", "latest": 1005.0})",
             "invalid type: floating point `1005.0`, expected a content version: 1021, or the legacy \"v10.21\" at "
             "line 1 column 49"},
        Case{R"({"format": 3, "channel": "live", "latest": -1})",
             "-1 is not a content version (1000 and up, or v10.N) at line 1 column 45"},
        Case{R"({"format": 3, "channel": "live", "latest": null})",
             "invalid type: null, expected a content version: 1021, or the legacy \"v10.21\" at line 1 column 47"},
        Case{"3", "invalid type: integer `3`, expected struct Feed at line 1 column 1"},
        Case{"\"feed\"", "invalid type: string \"feed\", expected struct Feed at line 1 column 6"},
        Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Case{R"({"base": 5})", "invalid type: integer `5`, expected struct BaseRef at line 1 column 10"},
        Case{R"({"base": {"version": 1000}})", "missing field `index` at line 1 column 26"},
        Case{R"({"patches": [5]})", "invalid type: integer `5`, expected struct PatchRef at line 1 column 14"},
        Case{R"({"patches": [{"id": "p", "pack": {"path": "x", "size": 1}}]})",
             "unknown field `size`, expected one of `path`, `sha256`, `bytes`, `table`, `table_sha256` at line 1 "
             "column 53"},
        Case{R"({"program": {"version": 5}})", "invalid type: integer `5`, expected a string at line 1 column 25"},
        Case{R"({"program": {"files": {}}})", "invalid type: map, expected a sequence at line 1 column 22"},
        Case{R"({"format": 3, "channel": "live", "latest": 1000, "patches": []} x)",
             "trailing characters at line 1 column 65"},
        Case{"{\n  \"format\": 3,\n  \"channel\": 7\n}", "invalid type: integer `7`, expected a string at line 3 column 14"}));

TEST(Feed, ReadsEveryWidthOfItsIntegers) {
    // A pack's bytes field takes the full u64 range.
    JsonReader pack_max(R"(["p", "s", 18446744073709551615, "t", "u"])");
    auto pack = read_pack_ref(pack_max);
    ASSERT_TRUE(pack) << pack.error().text();
    EXPECT_EQ(pack->bytes, 18446744073709551615ull);

    JsonReader pack_negative(R"(["p", "s", -1, "t", "u"])");
    // A negative number is rejected as out of range, and the message names the expected width.
    EXPECT_EQ(outcome(read_pack_ref(pack_negative)), "invalid value: integer `-1`, expected u64 at line 1 column 13");

    // A base record in array form is version, index, sha256, files, bytes, pack; files is read as
    // a usize.
    JsonReader base_files(R"([1000, "i", "s", 5, 1, ["p", "s", 1, "t", "u"]])");
    auto base = read_base_ref(base_files);
    // The result holds an optional record, so both the read and the record's presence are checked.
    ASSERT_TRUE(base && *base);
    EXPECT_EQ((*base)->files, 5u);

    JsonReader base_negative(R"([1000, "i", "s", -5, 1, ["p", "s", 1, "t", "u"]])");
    EXPECT_EQ(outcome(read_base_ref(base_negative)), "invalid value: integer `-5`, expected usize at line 1 column 19");
}

TEST(Feed, ReadsNullAsAnAbsentOptionalRecordOnly) {
    // For an optional record, null reads as a successful absent value.
    JsonReader absent("null");
    auto program = read_program_ref(absent);
    ASSERT_TRUE(program);
    EXPECT_FALSE(*program);
    JsonReader broken("nul");
    // A truncated "nul" is a syntax error at the end of input, not an absent record.
    EXPECT_EQ(outcome(read_program_ref(broken)), "EOF while parsing a value at line 1 column 3");
    JsonReader required("null");
    // A required record rejects null, with the error placed at the end of the literal.
    EXPECT_EQ(outcome(read_pack_ref(required)), "invalid type: null, expected struct PackRef at line 1 column 4");
}

class BaseIndexCases : public testing::TestWithParam<Case> {};

TEST_P(BaseIndexCases, GiveTheirTextAndPlace) {
    EXPECT_EQ(outcome(parse_base_index(GetParam().document)), GetParam().expected);
}

// A base index is an object with "version" and "files" or a two-element array in that order, and
// each file may be an object or a path, bytes, sha256 array.
INSTANTIATE_TEST_SUITE_P(
    Documents, BaseIndexCases,
    testing::Values(
        Case{R"({"version": "v10", "files": [{"path": "a", "bytes": 1, "sha256": "s"}, ["b", 2, "t"]]})", "ok"},
        Case{R"([1000, []])", "ok"},
        Case{R"({"files": []})", "missing field `version` at line 1 column 13"},
        Case{R"({"version": 1000, "file": []})",
             "unknown field `file`, expected `version` or `files` at line 1 column 24"},
        Case{R"([1000])", "invalid length 1, expected struct BaseIndex with 2 elements at line 1 column 6"},
        Case{R"([1000, [], 1])", "trailing characters at line 1 column 12"},
        Case{R"({"version": 1000, "files": [5]})",
             "invalid type: integer `5`, expected struct BaseFile at line 1 column 29"},
        Case{R"({"version": 1000, "files": [{"path": "a", "bytes": 1, "sha": "s"}]})",
             "unknown field `sha`, expected one of `path`, `bytes`, `sha256` at line 1 column 59"},
        Case{R"({"version": 1000, "files": [["a", 1]]})",
             "invalid length 2, expected struct BaseFile with 3 elements at line 1 column 36"},
        Case{R"({"version": 1000, "files": [["a", 1, "s"],]})", "trailing comma at line 1 column 43"},
        Case{R"({"version": 999, "files": []})",
             "999 is not a content version (1000 and up, or v10.N) at line 1 column 15"}));

TEST(BaseIndex, ReadsItsFiles) {
    auto index = parse_base_index(R"({"version": "v10.7", "files": [{"path": "a/b.txt", "bytes": 1, "sha256": "s"}, ["c", 2, "t"]]})");
    ASSERT_TRUE(index) << index.error().text();
    // "v10.7" becomes 1007, and the object and array file forms produce equal records.
    EXPECT_EQ(*index, (BaseIndex{ContentVersion{1007}, {BaseFile{"a/b.txt", 1, "s"}, BaseFile{"c", 2, "t"}}}));
}

}  // namespace
}  // namespace mb
