#include "feed/feed_loader.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/bytes.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/signing.hpp"

namespace mb {
namespace {

using test::ScratchFolder;
using test::TestSigner;

constexpr std::string_view not_signed = "feed.json: not signed with the release key";

class FeedLoader : public ::testing::Test {
protected:
    ScratchFolder folder;
    TestSigner signer = TestSigner::numbered(1);
    JobContext context{folder / "install", ReleaseSource{location::Folder{folder / "release"}},
                       std::make_shared<TransferControl>(), signer.public_key()};

    test::BuiltRelease build() {
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, {{"data/a.dat", "alpha"}, {"ini/gamesetup.ini", "[x]"}}};
        spec.patches.push_back(test::PatchSpec{"p1001", 1000, 1001, {{"data/a.dat", "beta"}}});
        spec.program = test::BuildSpec{"2.0", {{"PlayMarivolt.exe", "game"}}};
        spec.launcher = test::BuildSpec{"1.2.3", {{"MarivoltBrondal", "launcher"}}};
        return test::build_release(folder / "release", spec, signer);
    }

    // Writes `feed` (any text) as feed.json, signed by the release key.
    void publish(std::string_view feed) {
        test::write_file(folder / "release/feed.json", feed);
        signer.sign_file(folder / "release/feed.json");
    }

    void publish(const Feed& feed) { publish(test::feed_json(feed)); }

    std::string load_error() {
        auto feed = load_feed(context);
        EXPECT_FALSE(feed.has_value());
        return feed ? std::string() : display_patch_error(feed.error());
    }
};

TEST_F(FeedLoader, LoadsASignedFeed) {
    const auto built = build();
    auto feed = load_feed(context);
    ASSERT_TRUE(feed.has_value()) << display_patch_error(feed.error());
    EXPECT_EQ(*feed, built.feed);
}

TEST_F(FeedLoader, AMissingSignatureIsTheReadFailure) {
    build();
    std::filesystem::remove(folder / "release/feed.json.sig");
    EXPECT_EQ(load_error(), (folder / "release/feed.json.sig").string() + ": No such file or directory (os error 2)");
}

TEST_F(FeedLoader, AnyChangeToTheBytesOrTheSignatureIsRefused) {
    const auto built = build();
    const std::string signature = test::read_file(folder / "release/feed.json.sig");
    const std::string other = [&] {
        const auto s = TestSigner::numbered(2).sign(built.feed_json);
        return std::string(s.begin(), s.end());
    }();
    struct Case {
        std::string_view what;
        std::string feed;
        std::string signature;
    };
    const Case cases[] = {
        {"a blank added", built.feed_json + " ", signature},
        {"one byte changed", std::string(built.feed_json).replace(2, 1, "F"), signature},
        {"63 bytes", built.feed_json, signature.substr(0, 63)},
        {"65 bytes", built.feed_json, signature + '\0'},
        {"hex text", built.feed_json, test::to_hex(as_bytes(signature))},
        {"empty", built.feed_json, ""},
        {"another key", built.feed_json, other},
    };
    for (const auto& c : cases) {
        test::write_file(folder / "release/feed.json", c.feed);
        test::write_file(folder / "release/feed.json.sig", c.signature);
        EXPECT_EQ(load_error(), not_signed) << c.what;
    }
}

TEST_F(FeedLoader, TheFormatIsCheckedAfterTheRecordIsRead) {
    auto feed = build().feed;
    feed.format = 2;
    publish(feed);
    EXPECT_EQ(load_error(), "feed.json is format 2, this launcher reads 3");

    publish(R"({"format": 2, "latest": 1000, "patches": []})");
    const std::string text = load_error();
    EXPECT_TRUE(text.starts_with("feed.json: missing field `channel` at line 1 column")) << text;
}

TEST_F(FeedLoader, AFeedWithNothingInItPasses) {
    publish(R"({"format": 3, "channel": "live", "latest": 1000, "patches": []})");
    auto feed = load_feed(context);
    ASSERT_TRUE(feed.has_value()) << display_patch_error(feed.error());
    EXPECT_TRUE(feed->patches.empty());
}

TEST(SafeReleaseName, FollowsTheRule) {
    const std::string_view safe[] = {"a", "feed.json", "Folder-1/.hidden_file.json", "a/.../b", "A_b-C.9/x.Y"};
    const std::string_view unsafe[] = {"",   "..",   ".",      "a/../b", "a/./b", "/a",   "a//b",
                                       "a/", "a\\b", "a b",    "a:b",    "a%2e",  "\xc3\xa4", "a\nb"};
    for (const auto name : safe) EXPECT_TRUE(is_safe_release_name(name)) << name;
    for (const auto name : unsafe) EXPECT_FALSE(is_safe_release_name(name)) << name;
}

TEST_F(FeedLoader, UnsafeNamesAreRefusedInTheirOrder) {
    auto feed = build().feed;
    feed.patches.push_back(feed.patches.front());
    feed.patches.back().id = "p1002";

    // Every name made unsafe with a marker; then put right one at a time, in
    // the order the loader must report them.
    using Field = std::function<std::string&(Feed&)>;
    const std::vector<std::pair<std::string, Field>> order = {
        {"manifest-0", [](Feed& f) -> std::string& { return f.patches[0].manifest; }},
        {"manifest-1", [](Feed& f) -> std::string& { return f.patches[1].manifest; }},
        {"index", [](Feed& f) -> std::string& { return f.base->index; }},
        {"pack-0", [](Feed& f) -> std::string& { return f.patches[0].pack.path; }},
        {"table-0", [](Feed& f) -> std::string& { return f.patches[0].pack.table; }},
        {"pack-1", [](Feed& f) -> std::string& { return f.patches[1].pack.path; }},
        {"table-1", [](Feed& f) -> std::string& { return f.patches[1].pack.table; }},
        {"base-pack", [](Feed& f) -> std::string& { return f.base->pack.path; }},
        {"base-table", [](Feed& f) -> std::string& { return f.base->pack.table; }},
        {"program-pack", [](Feed& f) -> std::string& { return f.program->pack.path; }},
        {"program-table", [](Feed& f) -> std::string& { return f.program->pack.table; }},
        {"launcher-pack", [](Feed& f) -> std::string& { return f.launcher->pack.path; }},
        {"launcher-table", [](Feed& f) -> std::string& { return f.launcher->pack.table; }},
        {"program-file", [](Feed& f) -> std::string& { return f.program->files[0].path; }},
        {"launcher-file", [](Feed& f) -> std::string& { return f.launcher->files[0].path; }},
    };
    for (const auto& [marker, field] : order) field(feed) = "../" + marker;
    for (const auto& [marker, field] : order) {
        publish(feed);
        EXPECT_EQ(load_error(), "feed.json names an unsafe path ../" + marker);
        field(feed) = marker;
    }
    publish(feed);
    EXPECT_TRUE(load_feed(context).has_value());
}

TEST_F(FeedLoader, NamesOutsideTheRuleAreNotHeldToIt) {
    auto feed = build().feed;
    feed.patches[0].id = "../id with spaces";
    feed.channel = "live/../x";
    feed.program->version = "/2.0";
    publish(feed);
    EXPECT_TRUE(load_feed(context).has_value());
}

}  // namespace
}  // namespace mb
