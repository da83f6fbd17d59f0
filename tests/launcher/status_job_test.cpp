/*
 * Exercises status_job, which reads an install folder against a signed feed published into a
 * scratch release folder. It reports the patches due, the bytes to download, the installed and
 * latest content versions, whether the install is fresh and whether the program files differ.
 * publish() builds the release and status() runs the job on a folder context joining install_,
 * release_ and the release signer, so publish must come first. Other tests cover
 * read_install_state, which tells a fresh folder from an install, and program_file_map, which keys
 * program files for comparison.
 */
#include "launcher/status_job.hpp"

#include <gtest/gtest.h>

#include "error/patch_error.hpp"
#include "tests/launcher/job_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

class StatusJobTest : public ::testing::Test {
protected:
    // Writes the release and its signed feed into release_; status() reads what this leaves there.
    BuiltRelease publish(const ReleaseSpec& spec) { return build_release(release_.path(), spec, release_signer()); }

    Result<InstallStatus> status() {
        return status_job(folder_context(install_.path(), release_.path(), release_signer()));
    }

    // Counts a pack once for every patch that lists it, even when two patches share one.
    static std::uint64_t patch_pack_bytes(const Feed& feed) {
        std::uint64_t sum = 0;
        for (const PatchRef& patch : feed.patches) sum += patch.pack.bytes;
        return sum;
    }

    ScratchFolder release_;
    ScratchFolder install_;
};

TEST_F(StatusJobTest, FreshInstallCountsEveryPackOfTheFeed) {
    const Feed feed = publish(game_release()).feed;

    auto result = status();

    ASSERT_TRUE(result) << display_patch_error(result.error());
    // A fresh install downloads the base, all three patches and the program; installed reads 1000
    // even though nothing is installed yet.
    EXPECT_EQ(*result, (InstallStatus{
                           .patch_count = 3,
                           .download_bytes = feed.base->pack.bytes + patch_pack_bytes(feed) + feed.program->pack.bytes,
                           .installed = ContentVersion{1000},
                           .latest = ContentVersion{1003},
                           .fresh_install = true,
                           .program_outdated = true,
                       }));
}

TEST_F(StatusJobTest, FreshInstallWithoutBaseOrProgramCountsThePatchesAlone) {
    ReleaseSpec spec;
    spec.patches = game_patches();
    const Feed feed = publish(spec).feed;

    auto result = status();

    ASSERT_TRUE(result) << display_patch_error(result.error());
    EXPECT_EQ(result->download_bytes, patch_pack_bytes(feed));
    EXPECT_EQ(result->patch_count, 3u);
    EXPECT_TRUE(result->fresh_install);
    // Nothing is installed, so program_outdated is true even though the feed carries no program.
    EXPECT_TRUE(result->program_outdated);
}

TEST_F(StatusJobTest, ArchiveInAnyLetterCaseMakesAnExistingInstallAt1000) {
    ReleaseSpec spec = game_release();
    // With no program in the feed, program_outdated is false and only the patch packs are counted.
    spec.program.reset();
    const Feed feed = publish(spec).feed;

    for (const char* name : {"q7.wdf", "Q7.WDF", "q7.Wdf"}) {
        SCOPED_TRACE(name);
        ScratchFolder install;
        write_file(install / name, game::q7_wdf);

        auto result = status_job(folder_context(install.path(), release_.path(), release_signer()));

        ASSERT_TRUE(result) << display_patch_error(result.error());
        EXPECT_EQ(*result, (InstallStatus{
                               .patch_count = 3,
                               .download_bytes = patch_pack_bytes(feed),
                               .installed = ContentVersion{1000},
                               .latest = ContentVersion{1003},
                               .fresh_install = false,
                               .program_outdated = false,
                           }));
    }
}

TEST_F(StatusJobTest, VersionFileWithoutArchiveIsAnExistingInstall) {
    const Feed feed = publish(game_release()).feed;
    // "v10.2" reads as content version 1002, so only patches[2] is due. No program files are in
    // the folder, so the program pack counts too.
    write_file(install_ / "content-version.txt", "v10.2\r\np1002\r\n");

    auto result = status();

    ASSERT_TRUE(result) << display_patch_error(result.error());
    EXPECT_EQ(*result, (InstallStatus{
                           .patch_count = 1,
                           .download_bytes = feed.patches[2].pack.bytes + feed.program->pack.bytes,
                           .installed = ContentVersion{1002},
                           .latest = ContentVersion{1003},
                           .fresh_install = false,
                           .program_outdated = true,
                       }));
}

TEST_F(StatusJobTest, InstallAtLatestCountsTheProgramPackOnlyWhenAFileDiffers) {
    const Feed feed = publish(game_release()).feed;
    write_file(install_ / "content-version.txt", "1003\r\np1003\r\n");
    for (const ReleaseFile& file : game_program().files) write_file(install_ / file.path, file.content);

    auto current = status();
    ASSERT_TRUE(current) << display_patch_error(current.error());
    EXPECT_EQ(current->patch_count, 0u);
    EXPECT_EQ(current->download_bytes, 0u);
    EXPECT_FALSE(current->program_outdated);

    // One program file with other bytes is enough to make the whole program pack due.
    write_file(install_ / "bin/helper.dll", "someone else's library");
    auto outdated = status();
    ASSERT_TRUE(outdated) << display_patch_error(outdated.error());
    EXPECT_EQ(outdated->patch_count, 0u);
    EXPECT_EQ(outdated->download_bytes, feed.program->pack.bytes);
    EXPECT_TRUE(outdated->program_outdated);
}

TEST_F(StatusJobTest, PackSharedByTwoPatchesIsCountedOncePerPatch) {
    ReleaseSpec spec = game_release();
    spec.program.reset();
    Feed feed = publish(spec).feed;
    // Two patches now name the same pack; the feed is signed again so the edited copy still
    // verifies.
    feed.patches[1].pack = feed.patches[0].pack;
    write_signed_feed(release_.path(), feed, release_signer());
    write_file(install_ / "content-version.txt", "1000\r\nbase\r\n");

    auto result = status();

    ASSERT_TRUE(result) << display_patch_error(result.error());
    // From 1000 all three patches are due; the shared pack counts twice, once for patches[0] and
    // once for patches[1].
    EXPECT_EQ(result->download_bytes, 2 * feed.patches[0].pack.bytes + feed.patches[2].pack.bytes);
}

TEST_F(StatusJobTest, InstalledVersionWithoutAPatchFromItFails) {
    publish(game_release());
    write_file(install_ / "content-version.txt", "1500\r\nelsewhere\r\n");

    auto result = status();

    ASSERT_FALSE(result);
    // The feed ends at 1003 and has no patch starting at 1500, so no download size can be counted.
    EXPECT_EQ(display_patch_error(result.error()), "the live feed has no patch from 1500 (it is at 1003)");
}

TEST_F(StatusJobTest, UnreadableVersionFileFailsInsteadOfCountingFrom1000) {
    publish(game_release());
    write_file(install_ / "content-version.txt", "later\r\n");

    auto result = status();

    ASSERT_FALSE(result);
    // The error names the version file and the text it could not read, rather than treating the
    // install as being at 1000.
    EXPECT_EQ(display_patch_error(result.error()),
              fmt::format("{}: later is not a content version (1000 and up, or v10.N)",
                          (install_ / "content-version.txt").string()));
}

TEST_F(StatusJobTest, OfTwoProgramFilesDifferingInCaseOnlyTheLaterIsCompared) {
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {}};
    // Both names fold to one key and the second listing replaces the first, so only "second
    // listing" counts as current.
    spec.program = BuildSpec{"1", {{"Game.exe", "first listing"}, {"game.exe", "second listing"}}};
    publish(spec);
    write_file(install_ / "content-version.txt", "1000\r\nbase\r\n");

    write_file(install_ / "game.exe", "second listing");
    auto later = status();
    ASSERT_TRUE(later) << display_patch_error(later.error());
    EXPECT_FALSE(later->program_outdated);

    write_file(install_ / "game.exe", "first listing");
    auto earlier = status();
    ASSERT_TRUE(earlier) << display_patch_error(earlier.error());
    EXPECT_TRUE(earlier->program_outdated);
}

TEST(ReadInstallState, TellsAFreshFolderFromAnInstall) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool fresh;
    };
    // Anything named like the version file counts, even a folder. The archive counts only as a
    // file at the top level, in any letter case. Other files never count.
    const Case cases[] = {
        {"empty folder", {}, {}, true},
        {"other files only", {"readme.txt", "data.wdf"}, {}, true},
        {"version file", {"content-version.txt"}, {}, false},
        {"a folder named like the version file", {}, {"content-version.txt"}, false},
        {"archive", {"q7.wdf"}, {}, false},
        {"archive in capitals", {"Q7.WDF"}, {}, false},
        {"a folder named like the archive", {}, {"q7.wdf"}, true},
        {"archive one level down", {"sub/q7.wdf"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder install;
        for (const auto& file : c.files) write_file(install / file, "x");
        for (const auto& folder : c.folders) fs::create_directories(install / folder);

        auto fresh = read_install_state(install.path());

        ASSERT_TRUE(fresh) << display_patch_error(fresh.error());
        EXPECT_EQ(*fresh, c.fresh);
    }
}

TEST(ReadInstallState, MissingInstallFolderIsFresh) {
    ScratchFolder parent;
    // A folder that does not exist yet reads as fresh, not as an error.
    auto fresh = read_install_state(parent / "not-yet");
    ASSERT_TRUE(fresh) << display_patch_error(fresh.error());
    EXPECT_TRUE(*fresh);
}

TEST(ProgramFileMap, KeysFoldOnlyAsciiCapitalsAndTheLaterPathWins) {
    const std::vector<BaseFile> files{
        {"Bin/Game.EXE", 3, "aaa"},
        {"bin/ÄRGER.dll", 4, "bbb"},
        {"bin\\tool.exe", 5, "ccc"},
        {"BIN/game.exe", 6, "ddd"},
    };

    const ExpectedFileMap map = program_file_map(files);

    // Only A to Z are folded, so Ä stays while RGER becomes rger, and the backslash is kept.
    // Bin/Game.EXE and BIN/game.exe share a key, and the later entry wins with its own path and
    // hash.
    const ExpectedFileMap expected{
        {"bin/game.exe", ExpectedFile{"BIN/game.exe", "ddd", 6}},
        {"bin/Ärger.dll", ExpectedFile{"bin/ÄRGER.dll", "bbb", 4}},
        {"bin\\tool.exe", ExpectedFile{"bin\\tool.exe", "ccc", 5}},
    };
    EXPECT_EQ(map, expected);
}

}  // namespace
}  // namespace mb::test
