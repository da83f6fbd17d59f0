#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/source_fetch.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

using test::ScratchFolder;

class FolderSource : public ::testing::Test {
protected:
    ScratchFolder folder;
    ReleaseSource source{location::Folder{folder.path()}};
    std::vector<std::uint64_t> reports;
    ProgressFn progress = [this](std::uint64_t n) { reports.push_back(n); };

    Result<Bytes> fetch(std::string_view name, std::optional<Slice> slice = std::nullopt) {
        return source_fetch(source, name, slice, progress);
    }
};

TEST_F(FolderSource, ReadsWholeFilesAndReportsOnce) {
    const std::string content = test::patterned_content(200'000);
    folder.write("packs/a.pack", content);
    folder.write("empty", "");

    auto whole = fetch("packs/a.pack");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(as_text(*whole), content);
    EXPECT_EQ(reports, std::vector<std::uint64_t>{content.size()});

    reports.clear();
    auto empty = fetch("empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(reports, std::vector<std::uint64_t>{0});
}

TEST_F(FolderSource, ReadsExactSlices) {
    const std::string content = test::patterned_content(1000);
    folder.write("a.pack", content);

    for (const Slice slice : {Slice{0, 1000}, Slice{10, 20}, Slice{999, 1}, Slice{500, 0}}) {
        reports.clear();
        auto got = fetch("a.pack", slice);
        ASSERT_TRUE(got.has_value()) << slice.at << "+" << slice.len;
        EXPECT_EQ(as_text(*got), content.substr(slice.at, slice.len));
        EXPECT_EQ(reports, std::vector<std::uint64_t>{slice.len});
    }
}

TEST_F(FolderSource, SlicePastTheEndFailsWithoutProgress) {
    folder.write("a.pack", test::patterned_content(100));
    const std::string path = (folder.path() / "a.pack").string();
    for (const Slice slice : {Slice{90, 11}, Slice{100, 1}, Slice{1u << 20, 5}}) {
        auto got = fetch("a.pack", slice);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(display_patch_error(got.error()), path + ": failed to fill whole buffer");
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(FolderSource, MissingFileIsAnIoErrorAtTheJoinedPath) {
    for (const auto& slice : {std::optional<Slice>{}, std::optional<Slice>{Slice{0, 1}}}) {
        auto got = fetch("feed.json.sig", slice);
        ASSERT_FALSE(got.has_value());
        const auto* io = std::get_if<PatchError::Io>(&got.error().value());
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->path, folder.path() / "feed.json.sig");
        EXPECT_EQ(io->source.os_code, ENOENT);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(FolderSource, AFolderWhereAFileIsExpectedFails) {
    std::filesystem::create_directories(folder / "packs");
    auto got = fetch("packs");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(std::holds_alternative<PatchError::Io>(got.error().value()));
}

TEST(FolderSourceJoin, PutsOneSeparatorBetweenFolderAndName) {
    ScratchFolder folder;
    folder.write("a/b.txt", "x");
    const ReleaseSource with_slash{location::Folder{folder.path().string() + "/"}};
    auto got = source_fetch(with_slash, "a/b.txt", std::nullopt, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_text(*got), "x");

    auto missing = source_fetch(with_slash, "a/c.txt", std::nullopt, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(std::get<PatchError::Io>(missing.error().value()).path.string(), folder.path().string() + "/a/c.txt");
}

TEST(FolderSourceJoin, FetchWithoutProgressReadsFromTheContext) {
    ScratchFolder folder;
    folder.write("feed.json", "{}");
    const JobContext context{folder.path(), ReleaseSource{location::Folder{folder.path()}},
                             std::make_shared<TransferControl>(), {}};
    auto got = fetch_without_progress(context, "feed.json");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_text(*got), "{}");
}

}  // namespace
}  // namespace mb
