// Patch manifests and pack tables as read from their JSON.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "feed/json_reader.hpp"
#include "feed/manifest.hpp"

namespace mb {
namespace {

// Reduces any parse result to "ok" or its error text, so both success and failure compare against
// one string.
template <class T>
std::string outcome(const JsonResult<T>& result) {
    return result ? "ok" : result.error().text();
}

// Entries may be objects with members in any order, or positional arrays of five to seven values.
// A left-out sections list reads as empty, and a left-out or null base_sha256 reads as absent. The
// unknown top-level "notes" is skipped even when it is repeated and nested, while a repeated known
// field is an error below. Paths keep their backslashes, and "v10.1" is expected to read as
// version 1001.
TEST(Manifest, ReadsEntriesInEitherFormAndSkipsUnknownTopLevelMembers) {
    constexpr std::string_view document = R"({
  "id": "p1", "version": "v10.1", "base": 1000,
  "notes": {"a": [1, {"b": null}, true, false, -2.5e3, "\u00e9"], "c": "x"}, "notes": 5,
  "file": [
    {"path": "data/a.txt", "kind": "new", "source": "s", "bytes": 3, "sha256": "aa",
     "sections": ["x", "y"], "base_sha256": "bb"},
    {"base_sha256": null, "sha256": "cc", "bytes": 0, "source": "", "kind": {"removed": null}, "path": "data\\b.txt"},
    ["data/c.txt", "merged", "s", 4, "dd"],
    ["data/d.txt", "replaced", "s", 5, "ee", []],
    ["data/e.txt", "replaced", "s", 6, "ff", ["z"], null],
    ["data/f.txt", "removed", "s", 7, "gg", [], "hh"]
  ]
})";
    auto patch = parse_patch_manifest(document);
    ASSERT_TRUE(patch) << patch.error().text();
    Patch expected{"p1", ContentVersion{1001}, ContentVersion{1000}, {}};
    expected.file = {
        FileEntry{"data/a.txt", FileKind::New, "s", 3, "aa", {"x", "y"}, "bb"},
        FileEntry{"data\\b.txt", FileKind::Removed, "", 0, "cc", {}, std::nullopt},
        FileEntry{"data/c.txt", FileKind::Merged, "s", 4, "dd", {}, std::nullopt},
        FileEntry{"data/d.txt", FileKind::Replaced, "s", 5, "ee", {}, std::nullopt},
        FileEntry{"data/e.txt", FileKind::Replaced, "s", 6, "ff", {"z"}, std::nullopt},
        FileEntry{"data/f.txt", FileKind::Removed, "s", 7, "gg", {}, "hh"},
    };
    EXPECT_EQ(*patch, expected);
}

TEST(Manifest, MayLeaveOutItsFiles) {
    // The file list may be left out of the object, left out of the three-element array form, or
    // given empty. Each of these reads as an empty list.
    for (std::string_view document : {R"({"id": "p", "version": 1001, "base": 1000})", R"(["p", 1001, 1000])",
                                      R"(["p", 1001, 1000, []])"}) {
        auto patch = parse_patch_manifest(document);
        ASSERT_TRUE(patch) << document << ": " << patch.error().text();
        EXPECT_TRUE(patch->file.empty());
        EXPECT_EQ(patch->id, "p");
    }
}

// Document and expected outcome text, as in the other suites.
struct Case {
    std::string_view document;
    std::string_view expected;
};

// Each document starts the file list at column 52.
#define FILES_AT_52 R"({"id": "p", "version": 1001, "base": 1000, "file": [)"

class ManifestErrors : public testing::TestWithParam<Case> {};

TEST_P(ManifestErrors, GiveTheirTextAndPlace) {
    EXPECT_EQ(outcome(parse_patch_manifest(GetParam().document)), GetParam().expected);
}

// Missing fields are reported at the object's closing brace: {"version": 1001} is 17 bytes, so
// column 17. Unknown and duplicate fields are reported at the closing quote of the key; the second
// "id" ends at column 16, and "notes" after the 52-byte prefix ends at column 60. An array that is
// too short reports the struct's full element count (4 for Patch, 7 for FileEntry), even though
// fewer are accepted. An extra element gives "trailing characters" at its first byte.
INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestErrors,
    testing::Values(
        Case{FILES_AT_52 R"({"notes": 1}]})",
             "unknown field `notes`, expected one of `path`, `kind`, `source`, `bytes`, `sha256`, `sections`, "
             "`base_sha256` at line 1 column 60"},
        Case{R"({"id": "p", "version": 1001, "base": 1000, "file": null})",
             "invalid type: null, expected a sequence at line 1 column 55"},
        Case{R"({"version": 1001})", "missing field `id` at line 1 column 17"},
        Case{R"({"id": "p", "base": 1000})", "missing field `version` at line 1 column 25"},
        Case{R"({"id": "p", "version": 1001, "x": 1})", "missing field `base` at line 1 column 36"},
        Case{R"({"id": "p", "id": "p"})", "duplicate field `id` at line 1 column 16"},
        Case{R"({"id": 5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        Case{R"({"x": [1,], "id": "p"})", "trailing comma at line 1 column 10"},
        Case{R"(["p", 1001])", "invalid length 2, expected struct Patch with 4 elements at line 1 column 11"},
        Case{R"(["p", 1001, 1000, [], 1])", "trailing characters at line 1 column 23"},
        Case{"5", "invalid type: integer `5`, expected struct Patch at line 1 column 1"},
        Case{"null", "invalid type: null, expected struct Patch at line 1 column 4"},
        Case{FILES_AT_52 R"({"path": "a", "kind": "Removed"}]})",
             "unknown variant `Removed`, expected one of `new`, `merged`, `replaced`, `removed` at line 1 column 83"},
        Case{FILES_AT_52 R"({"path": "a", "kind": "new", "source": "s", "bytes": 1, "sha256": "h", "sections": null}]})",
             "invalid type: null, expected a sequence at line 1 column 139"},
        Case{FILES_AT_52 R"({"path": "a", "kind": "new", "source": "s", "bytes": 1, "sha256": "h", "sections": [1]}]})",
             "invalid type: integer `1`, expected a string at line 1 column 137"},
        Case{FILES_AT_52 R"({"path": "a", "kind": "new", "source": "s", "bytes": 1, "sha256": "h", "base_sha256": 5}]})",
             "invalid type: integer `5`, expected a string at line 1 column 139"},
        Case{FILES_AT_52 R"({"path": "a", "kind": "new", "source": "s", "sha256": "h"}]})",
             "missing field `bytes` at line 1 column 110"},
        Case{FILES_AT_52 R"(["a", "new", "s", 1]]})",
             "invalid length 4, expected struct FileEntry with 7 elements at line 1 column 72"},
        Case{FILES_AT_52 R"(["a", "new", "s", 1, "h", null]]})",
             "invalid type: null, expected a sequence at line 1 column 82"},
        Case{FILES_AT_52 R"(["a", "new", "s", 1, "h", [], null, 1]]})", "trailing characters at line 1 column 89"},
        Case{FILES_AT_52 R"(5]})", "invalid type: integer `5`, expected struct FileEntry at line 1 column 53"},
        Case{FILES_AT_52 R"(["a", "new", "s", -3, "h"]]})",
             "invalid value: integer `-3`, expected u64 at line 1 column 72"}));

TEST(Manifest, SkipsUnknownMembersOnlyWithinTheNestingLimit) {
    // The head is 48 bytes and already one level deep inside the object, so 126 nested arrays
    // reach the limit of 127 and pass. The 127th array's bracket, at 48 + 127 = column 175, goes
    // too deep.
    const std::string head = R"({"id": "p", "version": 1001, "base": 1000, "x": )";
    const std::string fits = head + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_EQ(outcome(parse_patch_manifest(fits)), "ok");
    const std::string too_deep = head + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(outcome(parse_patch_manifest(too_deep)), "recursion limit exceeded at line 1 column 175");
    // A skipped value must still be well-formed JSON.
    EXPECT_EQ(outcome(parse_patch_manifest(head + "[1 2]}")), "expected `,` or `]` at line 1 column 52");
    EXPECT_EQ(outcome(parse_patch_manifest(head + "\"\xFF\"}")), "invalid unicode code point at line 1 column 51");
}

// Reads one FileKind and requires the end of input, returning the kind's integer value or the
// error text. The cases below show new, merged, replaced and removed as 0 to 3.
std::string kind_of(std::string_view document) {
    JsonReader reader(document);
    auto kind = read_file_kind(reader);
    if (!kind) return kind.error().text();
    if (auto end = reader.finish(); !end) return end.error().text();
    return std::to_string(static_cast<int>(*kind));
}

class FileKinds : public testing::TestWithParam<Case> {};

TEST_P(FileKinds, ReadAsNameOrUnitVariantObject) { EXPECT_EQ(kind_of(GetParam().document), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Documents, FileKinds,
    testing::Values(
        Case{"\"new\"", "0"}, Case{"\"merged\"", "1"}, Case{"\"replaced\"", "2"}, Case{"\"removed\"", "3"},
        Case{"\"re\\u006doved\"", "3"}, Case{"{\"removed\": null}", "3"}, Case{" { \"new\" : null } ", "0"},
        Case{"\"Removed\"",
             "unknown variant `Removed`, expected one of `new`, `merged`, `replaced`, `removed` at line 1 column 9"},
        Case{"\"\"", "unknown variant ``, expected one of `new`, `merged`, `replaced`, `removed` at line 1 column 2"},
        Case{"{\"gone\": null}",
             "unknown variant `gone`, expected one of `new`, `merged`, `replaced`, `removed` at line 1 column 7"},
        Case{"{}", "expected value at line 1 column 2"},
        Case{"{5: null}", "key must be a string at line 1 column 2"},
        Case{"{\"removed\" null}", "expected `:` at line 1 column 12"},
        Case{"{\"removed\": 5}", "invalid type: integer `5`, expected unit at line 1 column 13"},
        Case{"{\"removed\": \"x\"}", "invalid type: string \"x\", expected unit at line 1 column 15"},
        Case{"{\"removed\": nul}", "expected ident at line 1 column 16"},
        Case{"{\"removed\": null, \"new\": null}", "expected value at line 1 column 16"},
        Case{"{\"removed\": null", "EOF while parsing an object at line 1 column 16"},
        Case{"{", "EOF while parsing a value at line 1 column 1"},
        Case{"5", "expected value at line 1 column 1"}, Case{"null", "expected value at line 1 column 1"},
        Case{"true", "expected value at line 1 column 1"}, Case{"[\"new\"]", "expected value at line 1 column 1"},
        Case{"", "EOF while parsing a value at line 1 column 0"}));

TEST(FileKind, NamesOnlyTheFourLowerCaseKinds) {
    // Names match exactly, so case and surrounding spaces count.
    EXPECT_EQ(file_kind_from_name("new"), FileKind::New);
    EXPECT_EQ(file_kind_from_name("removed"), FileKind::Removed);
    EXPECT_EQ(file_kind_from_name("NEW"), std::nullopt);
    EXPECT_EQ(file_kind_from_name("new "), std::nullopt);
    // On its own the message has no place attached.
    EXPECT_EQ(unknown_file_kind_error("x").message,
              "unknown variant `x`, expected one of `new`, `merged`, `replaced`, `removed`");
}

// A repeated name in a pack table keeps the later slice, unlike a repeated field inside a slice,
// which is an error below. Slices may be objects with members in any order, or [at, len] arrays.
TEST(PackTable, KeepsTheLaterRangeOfARepeatedName) {
    auto table = parse_pack_table(R"({"b": {"at": 0, "len": 5}, "a": [5, 6], "b": {"len": 7, "at": 1}})");
    ASSERT_TRUE(table) << table.error().text();
    EXPECT_EQ(*table, (PackTable{{"a", Slice{5, 6}}, {"b", Slice{1, 7}}}));
}

// Names are ordered by raw bytes: upper-case "Z" comes first, then "a", "a\0" and "ab" in that
// order, and the two-byte é comes last. The last check confirms that find takes a string_view
// directly.
TEST(PackTable, OrdersNamesByTheirBytes) {
    auto table = parse_pack_table(
        R"({"\u00e9": [0, 1], "z": [0, 1], "ab": [0, 1], "Z": [0, 1], "a": [0, 1], "a\u0000": [0, 1]})");
    ASSERT_TRUE(table) << table.error().text();
    std::vector<std::string> names;
    for (const auto& [name, slice] : *table) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "a", std::string("a\0", 2), "ab", "z", "\xC3\xA9"}));
    EXPECT_NE(table->find(std::string_view("ab")), table->end());
}

TEST(PackTable, MayBeEmpty) {
    // Whitespace around an empty object is allowed, and the result is an empty table.
    auto table = parse_pack_table(" {} ");
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->empty());
}

class PackTableErrors : public testing::TestWithParam<Case> {};

TEST_P(PackTableErrors, GiveTheirTextAndPlace) {
    EXPECT_EQ(outcome(parse_pack_table(GetParam().document)), GetParam().expected);
}

// The table must be a JSON object, so an array is a type error at column 0, before its bracket.
// Inside a slice, missing and duplicate fields follow the manifest rules: a missing one is
// reported at the closing brace, a duplicate at the key's end. A negative number fails as a u64.
INSTANTIATE_TEST_SUITE_P(
    Documents, PackTableErrors,
    testing::Values(Case{"[]", "invalid type: sequence, expected a map at line 1 column 0"},
                    Case{"", "EOF while parsing a value at line 1 column 0"},
                    Case{"{} x", "trailing characters at line 1 column 4"},
                    Case{R"({"a": {"at": 0}})", "missing field `len` at line 1 column 15"},
                    Case{R"({"a": {"len": 0}})", "missing field `at` at line 1 column 16"},
                    Case{R"({"a": {"at": 0, "len": 5, "crc": 1}})",
                         "unknown field `crc`, expected `at` or `len` at line 1 column 31"},
                    Case{R"({"a": {"at": 0, "at": 1}})", "duplicate field `at` at line 1 column 20"},
                    Case{R"({"a": [0]})", "invalid length 1, expected struct Slice with 2 elements at line 1 column 9"},
                    Case{R"({"a": [0, 1, 2]})", "trailing characters at line 1 column 14"},
                    Case{R"({"a": 5})", "invalid type: integer `5`, expected struct Slice at line 1 column 7"},
                    Case{R"({"a": {"at": -1, "len": 0}})",
                         "invalid value: integer `-1`, expected u64 at line 1 column 15"},
                    Case{R"({"a": [0, 1],})", "trailing comma at line 1 column 14"},
                    Case{R"({"a" [0, 1]})", "expected `:` at line 1 column 6"},
                    Case{R"({a: [0, 1]})", "key must be a string at line 1 column 2"}));

}  // namespace
}  // namespace mb
