#include "feed/pack_member.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "feed/expected_file.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

using test::sha256_of;
using test::zstd_frame;
using test::zstd_frame_without_size;

std::string error_text(const Result<Bytes>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : display_patch_error(result.error());
}

Result<Bytes> decompress(std::string_view compressed, std::string_view name, std::uint64_t size) {
    return decompress_member(as_bytes(compressed), name, size);
}

const std::string content = test::patterned_content(10'000) + std::string(10'000, 'z');
const std::string name = sha256_of(content);

TEST(DecompressMember, GivesTheContentWhenSizeAndDigestHold) {
    for (const std::string& member : {zstd_frame(content), zstd_frame_without_size(content)}) {
        auto got = decompress(member, name, content.size());
        ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
        EXPECT_EQ(as_text(*got), content);
    }
}

TEST(DecompressMember, TwoFramesWhoseSizesAddUpPass) {
    const std::string member = zstd_frame(content.substr(0, 7000)) + zstd_frame(content.substr(7000));
    auto got = decompress(member, name, content.size());
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);

    const std::string mixed = zstd_frame(content.substr(0, 7000)) + zstd_frame_without_size(content.substr(7000));
    EXPECT_TRUE(decompress(mixed, name, content.size()).has_value());
}

TEST(DecompressMember, EveryFaultIsTheOneDamageMessage) {
    const std::string damaged = "file " + name + " is damaged";
    const std::string frame = zstd_frame(content);
    struct Case {
        std::string_view what;
        std::string member;
        std::string name;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"one byte more than expected", frame, name, content.size() - 1},
        {"one byte less than expected", frame, name, content.size() + 1},
        {"undeclared and too large for the expected size", zstd_frame_without_size(content), name,
         content.size() - 1},
        {"undeclared and short", zstd_frame_without_size(content), name, content.size() + 1},
        {"right content, another name", frame, sha256_of("other"), content.size()},
        {"name in upper case", frame, [] {
             std::string upper = name;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }(), content.size()},
        {"not zstd", "plain text, not a frame", name, content.size()},
        {"cut frame", frame.substr(0, frame.size() - 3), name, content.size()},
        {"frame and garbage", frame + "xyz", name, content.size()},
        {"two frames, one byte too many", frame + zstd_frame("!"), name, content.size()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(decompress(c.member, c.name, c.size)), "file " + c.name + " is damaged") << c.what;
}

// One frame that holds the raw bytes "tiny" but declares `declared` bytes of content.
std::string frame_declaring(std::uint64_t declared) {
    std::string frame = "\x28\xb5\x2f\xfd";  // magic number
    frame += '\xe0';                            // single segment, 8-byte content size
    for (int i = 0; i < 8; ++i) frame += static_cast<char>(declared >> (8 * i));
    frame += std::string("\x21\x00\x00", 3);  // last block, raw, 4 bytes
    return frame + "tiny";
}

TEST(DecompressMember, ADeclaredSizeAboveTheExpectedIsRefusedBeforeAnyOutput) {
    // A terabyte is never allocated: the header alone refuses the member.
    const std::string name = sha256_of("tiny");
    EXPECT_EQ(error_text(decompress(frame_declaring(std::uint64_t{1} << 40), name, 4)), "file " + name + " is damaged");

    // Two frames each within the expected size, together above it.
    const std::string half(600, 'h');
    const std::string two = zstd_frame(half) + zstd_frame(half);
    EXPECT_FALSE(decompress(two, sha256_of(half + half), 1000).has_value());
    EXPECT_TRUE(decompress(two, sha256_of(half + half), 1200).has_value());
}

TEST(DecompressMember, AnEmptyContentHasItsOwnFrame) {
    auto got = decompress(zstd_frame(""), sha256_of(""), 0);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
}

class ExtractFromPack : public ::testing::Test {
protected:
    std::string first = "first member";
    std::string second = test::patterned_content(5000, 7);
    std::string pack;
    PackTable table;

    void SetUp() override {
        pack = "lead-in";
        for (const std::string* member : {&first, &second}) {
            const std::string frame = zstd_frame(*member);
            table[sha256_of(*member)] = Slice{pack.size(), frame.size()};
            pack += frame;
        }
    }

    Result<Bytes> extract(std::string_view member, std::uint64_t size) {
        return extract_from_pack(as_bytes(pack), table, member, size);
    }
};

TEST_F(ExtractFromPack, TakesAMemberByItsName) {
    auto got = extract(sha256_of(second), second.size());
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), second);
}

TEST_F(ExtractFromPack, ARangeEndingAtThePacksEndIsInside) {
    ASSERT_EQ(table[sha256_of(second)].at + table[sha256_of(second)].len, pack.size());
    EXPECT_TRUE(extract(sha256_of(second), second.size()).has_value());
}

TEST_F(ExtractFromPack, MissingNamesAndRangesOutsideThePackAreNotInIt) {
    const std::string name = sha256_of(second);
    EXPECT_EQ(error_text(extract(sha256_of("absent"), 6)), "the pack has no file " + sha256_of("absent"));

    table[name].len += 1;  // one byte past the end
    EXPECT_EQ(error_text(extract(name, second.size())), "the pack has no file " + name);

    table[name] = Slice{std::numeric_limits<std::uint64_t>::max() - 2, 5};  // at + len overflows
    EXPECT_EQ(error_text(extract(name, second.size())), "the pack has no file " + name);
}

TEST(LoadPack, ReadsTheCheckedTableWithACopyOfTheReference) {
    test::ScratchFolder folder;
    test::ReleaseSpec spec;
    spec.base = test::BaseSpec{1000, {{"a", "alpha"}, {"b", "beta"}}};
    const auto built = test::build_release(folder / "release", spec, test::TestSigner::numbered(1));
    const JobContext context{folder / "install", ReleaseSource{location::Folder{folder / "release"}},
                             std::make_shared<TransferControl>(), {}};

    const PackRef& ref = built.feed.base->pack;
    auto loaded = load_pack(context, ref);
    ASSERT_TRUE(loaded.has_value()) << display_patch_error(loaded.error());
    EXPECT_EQ(loaded->pack, ref);
    EXPECT_EQ(loaded->table.size(), 2u);
    EXPECT_TRUE(loaded->table.contains(sha256_of("alpha")));

    PackRef wrong = clone_pack_ref(ref);
    EXPECT_EQ(wrong, ref);
    wrong.table_sha256 = sha256_of("x");
    auto refused = load_pack(context, wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(display_patch_error(refused.error()), ref.table + ": downloaded table differs from the feed");
}

FileEntry entry(std::string path, FileKind kind, std::string_view content) {
    return FileEntry{std::move(path), kind, "", content.size(), sha256_of(content), {}, std::nullopt};
}

TEST(ExpectedFileMap, TheLastRecordForAPathDecides) {
    const std::vector<BaseFile> base = {{"Data/Map.dat", 3, sha256_of("map")}, {"keep.txt", 4, sha256_of("keep")}};
    const std::vector<Patch> manifests = {
        Patch{"p1", ContentVersion{1001}, ContentVersion{1000},
              {entry("data/map.dat", FileKind::Removed, "ignored"), entry("new.txt", FileKind::Removed, "")}},
        Patch{"p2", ContentVersion{1002}, ContentVersion{1001}, {entry("NEW.txt", FileKind::New, "again")}},
    };
    const auto map = expected_file_map(base, manifests);
    const ExpectedFileMap expected = {
        {"data/map.dat", ExpectedFile{"data/map.dat", std::nullopt, 0}},
        {"keep.txt", ExpectedFile{"keep.txt", sha256_of("keep"), 4}},
        {"new.txt", ExpectedFile{"NEW.txt", sha256_of("again"), 5}},
    };
    EXPECT_EQ(map, expected);
}

TEST(ExpectedFileMap, FoldsOnlyAToZAndNormalisesNothingElse) {
    const std::vector<BaseFile> base = {{"\xc3\x84.dat", 1, "a"},  {"\xc3\xa4.dat", 1, "b"},
                                        {"ini\\gamesetup.ini", 1, "c"}, {"ini/gamesetup.ini", 1, "d"},
                                        {"", 0, "e"},                    {"../x", 1, "short"}};
    const auto map = expected_file_map(base, {});
    EXPECT_EQ(map.size(), base.size());
    EXPECT_EQ(map.at("../x").sha256, "short");
    EXPECT_EQ(expected_file_key("ABC-xyz/\xc3\x84"), "abc-xyz/\xc3\x84");
    EXPECT_TRUE(expected_file_map({}, {}).empty());
}

TEST(ExpectedFileMap, KeysAreOrderedByTheirBytes) {
    const std::vector<BaseFile> base = {{"b", 1, "x"}, {"\xc3\xa4", 1, "x"}, {"a/b", 1, "x"}, {"a", 1, "x"}};
    std::vector<std::string> keys;
    for (const auto& [key, file] : expected_file_map(base, {})) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a/b", "b", "\xc3\xa4"}));
}

}  // namespace
}  // namespace mb
