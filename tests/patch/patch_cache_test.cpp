#include "brondal-patch/patch_cache.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/compressed_member.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

using Member = test::CompressedMember;
using test::compressed_member;

class PatchCacheTest : public ::testing::Test {
protected:
    ScratchFolder install;
    Member member = compressed_member(std::string(4000, 'x') + "tail");

    fs::path cached(const std::string& name) const { return install / "patch-cache" / name; }
};

TEST_F(PatchCacheTest, StoredMemberIsKeptCompressedUnderItsDigestAndReadBack) {
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));

    EXPECT_EQ(test::read_file(cached(member.name)), member.frame);
    EXPECT_FALSE(fs::exists(cached(member.name + ".part")));

    auto content = cache_lookup(install.path(), member.name, member.content.size());
    ASSERT_TRUE(content) << display_patch_error(content.error());
    EXPECT_EQ(as_text(*content), member.content);
}

TEST_F(PatchCacheTest, DamagedMemberIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::string name;
        std::uint64_t size;
        std::string bytes;
    };
    const Member other = compressed_member("other content");
    const Case cases[] = {
        {"one byte short", member.name, member.content.size() + 1, member.frame},
        {"one byte long", member.name, member.content.size() - 1, member.frame},
        {"content of another name", other.name, member.content.size(), member.frame},
        {"not zstd", member.name, member.content.size(), "plain bytes"},
        {"truncated frame", member.name, member.content.size(), member.frame.substr(0, member.frame.size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = cache_store(install.path(), c.name, c.size, as_bytes(c.bytes));
        ASSERT_FALSE(stored);
        EXPECT_EQ(display_patch_error(stored.error()), "file " + c.name + " is damaged");
        EXPECT_FALSE(fs::exists(install / "patch-cache"));
    }
}

TEST_F(PatchCacheTest, LookupChecksTheMemberEveryTime) {
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));

    // The wrong size asked for.
    auto wrong_size = cache_lookup(install.path(), member.name, member.content.size() + 1);
    ASSERT_FALSE(wrong_size);
    EXPECT_EQ(display_patch_error(wrong_size.error()), "file " + member.name + " is damaged");

    // Damaged on disk afterwards: reported, and left where it is.
    test::write_file(cached(member.name), member.frame.substr(0, member.frame.size() / 2));
    auto truncated = cache_lookup(install.path(), member.name, member.content.size());
    ASSERT_FALSE(truncated);
    EXPECT_EQ(display_patch_error(truncated.error()), "file " + member.name + " is damaged");
    EXPECT_TRUE(fs::exists(cached(member.name)));
}

TEST_F(PatchCacheTest, MissingMemberIsAnIoErrorNamingItsPath) {
    auto missing = cache_lookup(install.path(), member.name, member.content.size());
    ASSERT_FALSE(missing);
    ASSERT_TRUE(std::holds_alternative<PatchError::Io>(missing.error().value()));
    EXPECT_EQ(display_patch_error(missing.error()),
              cached(member.name).string() + ": No such file or directory (os error 2)");
}

TEST_F(PatchCacheTest, LeftoverPartFileIsNotCachedAndTheNextStoreReplacesIt) {
    test::write_file(cached(member.name + ".part"), member.frame);
    EXPECT_FALSE(cache_lookup(install.path(), member.name, member.content.size()));

    // A damaged copy under the final name is replaced as well.
    test::write_file(cached(member.name), "garbage");
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));
    EXPECT_FALSE(fs::exists(cached(member.name + ".part")));
    EXPECT_TRUE(cache_lookup(install.path(), member.name, member.content.size()));
}

TEST_F(PatchCacheTest, FailedRenameLeavesThePartFileAndNamesTheFinalPath) {
    // A non-empty folder where the member should go cannot be renamed over.
    fs::create_directories(cached(member.name) / "occupied");

    auto stored = cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame));
    ASSERT_FALSE(stored);
    const auto* io = std::get_if<PatchError::Io>(&stored.error().value());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, cached(member.name));
    EXPECT_EQ(test::read_file(cached(member.name + ".part")), member.frame);
}

TEST_F(PatchCacheTest, CacheFolderThatCannotBeMadeIsAnIoErrorNamingIt) {
    test::write_file(install / "patch-cache", "a file in the way");
    auto stored = cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame));
    ASSERT_FALSE(stored);
    const auto* io = std::get_if<PatchError::Io>(&stored.error().value());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, install / "patch-cache");
}

TEST_F(PatchCacheTest, NameThatIsNotADigestNeverLeavesTheCacheFolder) {
    // A file outside the cache that would decompress fine must not be read.
    test::write_file(install / "outside", member.frame);
    for (const std::string& name : std::vector<std::string>{"../outside", "/etc/hostname", "", member.name + "/x", std::string(64, 'A')}) {
        SCOPED_TRACE(name);
        auto looked = cache_lookup(install.path(), name, member.content.size());
        ASSERT_FALSE(looked);
        EXPECT_EQ(display_patch_error(looked.error()), "file " + name + " is damaged");
    }
}

}  // namespace
}  // namespace mb
