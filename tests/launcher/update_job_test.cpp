/*
 * Checks update_job end to end against a release built into one scratch folder and an install in
 * another. Each test compares the events the job sends, with paced progress dropped, and the files
 * it leaves behind. UpdateJobTest::publish must run before update, since context() reads the
 * release folder that publish fills. install_latest first uses a repair to bring the install to
 * the latest version. The cases cover a fresh install, an install already at the latest version,
 * chains of patches, a patch that fails and hands over to a repair, failures that name both
 * errors, and when the patch-cache and patch-backup work folders are removed or kept.
 */
#include "launcher/update_job.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "error/patch_error.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/status_job.hpp"
#include "tests/launcher/job_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

// On a slow machine the program files' check after a repair's Apply stage
// sends paced progress; it goes like any other check's, while the Apply
// stage's own counted progress stays.
TEST(WithoutPacedProgress, APacedCheckAfterTheApplyStageGoesAndItsFinalStays) {
    // progress(0..2, 2) is the Apply stage's own count; progress(1, 3) and progress(3, 3) come
    // from the check that follows it.
    const std::vector<WorkerEvent> sent = {stage(Stage::Apply), progress(0, 2), progress(1, 2), progress(2, 2),
                                           progress(1, 3), progress(3, 3)};
    // Only progress(1, 3) is dropped. The counted Apply steps and the check's final 3 of 3 remain,
    // so the result does not depend on how often the check paced itself.
    EXPECT_EQ(without_paced_progress(sent),
              (std::vector<WorkerEvent>{stage(Stage::Apply), progress(0, 2), progress(1, 2), progress(2, 2),
                                        progress(3, 3)}));
}

class UpdateJobTest : public ::testing::Test {
protected:
    // publish and context() both use release_signer(), so the context's key is the one the release
    // was signed with.
    BuiltRelease publish(const ReleaseSpec& spec) { return build_release(release_.path(), spec, release_signer()); }
    JobContext context() const { return folder_context(install_.path(), release_.path(), release_signer()); }

    Result<void> update() { return update_with(log_.sink()); }
    Result<void> update_with(const EventSink& sink) {
        // Each call starts from an empty log, so a test sees only the events of its last update.
        // This holds even when the test passes its own sink that appends to log_.
        log_.events.clear();
        return update_job(context(), sink);
    }

    // An install at the release's latest version, made by a repair.
    void install_latest() {
        // The setup repair's events go to a log of their own and never mix with the update's.
        EventLog ignored;
        auto repaired = repair_job(context(), ignored.sink());
        // An ASSERT failing here returns only from this helper; the test goes on but is marked
        // failed.
        ASSERT_TRUE(repaired) << display_patch_error(repaired.error());
    }

    std::string installed(std::string_view relative) const { return read_file(install_ / relative); }

    ScratchFolder release_;
    ScratchFolder install_;
    EventLog log_;
};

// An update of an empty install sends the same events as a repair of another empty folder. Paced
// progress, whose count depends on speed, is dropped from both before comparing.
TEST_F(UpdateJobTest, FreshInstallGetsExactlyTheRepair) {
    publish(game_release());
    ScratchFolder repaired_install;
    EventLog repair_log;
    // The reference repair writes into its own folder, so install_ stays empty for the update.
    ASSERT_TRUE(repair_job(folder_context(repaired_install.path(), release_.path(), release_signer()),
                           repair_log.sink()));

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    EXPECT_EQ(without_paced_progress(log_.events), without_paced_progress(repair_log.events));
    // The version file holds the version number and the last patch's id, each followed by CRLF.
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
    EXPECT_EQ(installed("PlayMarivolt.exe"), game::game_exe_v2);
}

TEST_F(UpdateJobTest, InstallAtLatestWithoutProgramEntrySendsNothing) {
    ReleaseSpec spec = game_release();
    // A release without a program entry, so nothing needs checking once the content is at the
    // latest version.
    spec.program.reset();
    publish(spec);
    install_latest();

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    // At the latest version with no program files to check, the update sends no event at all.
    EXPECT_TRUE(log_.events.empty());
}

TEST_F(UpdateJobTest, InstallAtLatestWithMatchingProgramOnlyChecksIt) {
    publish(game_release());
    install_latest();
    // What a run cut off after its last patch leaves: the install is at the
    // latest version, so no later patch phase would ever tidy these up.
    write_file(install_ / "patch-cache" / sha256_of(game::more_sound), game::more_sound);
    write_file(install_ / "patch-backup/1003/created.txt", "");

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    // The single progress(2, 2) is the check of the two program files, both found right; nothing
    // is downloaded or applied.
    EXPECT_EQ(without_paced_progress(log_.events), (std::vector<WorkerEvent>{progress(2, 2)}));
    // The leftover work folders are removed even though no patch ran.
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
}

TEST_F(UpdateJobTest, MissingProgramFileIsFetchedAndWritten) {
    publish(game_release());
    install_latest();
    fs::remove(install_ / "bin/helper.dll");
    // A leftover backup folder beside the missing file; it too must be gone afterwards.
    write_file(install_ / "patch-backup/1003/created.txt", "");

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    // The download total is read from the events rather than fixed; the test requires only that
    // something was fetched.
    const std::uint64_t total = first_download_total(log_.events);
    EXPECT_GT(total, 0u);
    // One file differs, so after the program check's 2 of 2 the Apply stage counts 0 to 1 of 1.
    EXPECT_EQ(without_paced_progress(log_.events),
              (std::vector<WorkerEvent>{progress(2, 2), stage(Stage::Download), progress(0, total),
                                        progress(total, total), stage(Stage::Apply), progress(0, 1),
                                        progress(1, 1)}));
    EXPECT_EQ(installed("bin/helper.dll"), game::helper);
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
}

TEST_F(UpdateJobTest, ApplyProgressCountsManifestEntries) {
    ReleaseSpec spec;
    // A base at version 1000 with four files; two patches take it to 1001 and then to 1002.
    spec.base = BaseSpec{1000, {{"a.txt", "a0"}, {"b.txt", "b0"}, {"c.txt", "c0"}, {"d.txt", "d0"}}};
    spec.patches.resize(2);
    spec.patches[0] = PatchSpec{"p1", 1000, 1001, {}};
    spec.patches[0].entries = {new_file("n1.txt", "n1"), changed_file("a.txt", FileKind::Merged, "a1", "a0"),
                               removed_file("b.txt", "b0")};
    spec.patches[1] = PatchSpec{"p2", 1001, 1002, {}};
    // A.TXT names the same file as a.txt in another letter case; its base is "a1", what the first
    // patch made of it.
    spec.patches[1].entries = {new_file("n2.txt", "n2"), changed_file("c.txt", FileKind::Replaced, "c2", "c0"),
                               changed_file("A.TXT", FileKind::Merged, "a2", "a1"), removed_file("d.txt", "d0"),
                               new_file("dir\\n3.txt", "n3")};
    publish(spec);
    // The install is written by hand at the base version, with id "base".
    for (const ReleaseFile& file : spec.base->files) write_file(install_ / file.path, file.content);
    write_file(install_ / "content-version.txt", "1000\r\nbase\r\n");

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    // Apply counts entries over both manifests: 3 after p1, then 3 + 5 = 8 after p2. Verify's 7
    // counts distinct paths instead.
    const std::uint64_t total = first_download_total(log_.events);
    // Seven paths: a.txt is named twice.
    EXPECT_EQ(without_paced_progress(log_.events),
              (std::vector<WorkerEvent>{stage(Stage::Download), progress(0, total), progress(total, total),
                                        stage(Stage::Apply), progress(3, 8), progress(8, 8), stage(Stage::Verify),
                                        progress(7, 7)}));
    EXPECT_EQ(installed("content-version.txt"), "1002\r\np2\r\n");
    EXPECT_EQ(installed("a.txt"), "a2");
    // The manifest's dir\n3.txt is written as a folder dir holding n3.txt.
    EXPECT_EQ(installed("dir/n3.txt"), "n3");
    // b.txt was removed by p1 and does not come back.
    EXPECT_FALSE(entry_exists(install_ / "b.txt"));
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
}

TEST_F(UpdateJobTest, ChainAndProgramFilesFromTheBase) {
    publish(game_release());
    // The install starts at the base version, so the chain of patches and then the program files
    // all have work to do.
    install_base(install_.path());

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    // Apply reaches 3, 5 and 7 of 7, one step per patch, so the three patches hold 3, 2 and 2
    // entries.
    const auto totals = download_totals(log_.events);
    // Two Download stages: one for the patch packs and one for the program files.
    ASSERT_EQ(totals.size(), 2u);
    // Six paths in the manifests; then the two program files, both differing.
    EXPECT_EQ(without_paced_progress(log_.events),
              (std::vector<WorkerEvent>{stage(Stage::Download), progress(0, totals[0]), progress(totals[0], totals[0]),
                                        stage(Stage::Apply), progress(3, 7), progress(5, 7), progress(7, 7),
                                        stage(Stage::Verify), progress(6, 6), progress(2, 2), stage(Stage::Download),
                                        progress(0, totals[1]), progress(totals[1], totals[1]), stage(Stage::Apply),
                                        progress(0, 2), progress(1, 2), progress(2, 2)}));
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
    EXPECT_EQ(installed("Data/Map/a.dds"), game::map_v3);
    EXPECT_EQ(installed("PlayMarivolt.exe"), game::game_exe_v2);
    EXPECT_EQ(installed("bin/helper.dll"), game::helper);
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
}

TEST_F(UpdateJobTest, PatchThatDoesNotApplyIsReplacedByTheRepair) {
    publish(game_release());
    install_base(install_.path());
    // A hand edit that a later patch's base check will reject.
    write_file(install_ / "readme.txt", "edited by hand");

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    const auto totals = download_totals(log_.events);
    // Exactly two downloads: the first patch's and the repair's. The program files are found right
    // and need none.
    ASSERT_EQ(totals.size(), 2u);
    // The first patch applies; the second finds the readme changed. The
    // repair's events follow, with no check of the patch phase after them,
    // and the program files are then checked and found right.
    EXPECT_EQ(without_paced_progress(log_.events),
              concat({{stage(Stage::Download), progress(0, totals[0]), progress(totals[0], totals[0]),
                       stage(Stage::Apply), progress(3, 7), stage(Stage::Verify), progress(11, 11),
                       stage(Stage::Download), progress(0, totals[1]), progress(totals[1], totals[1]),
                       stage(Stage::Apply)},
                      counted_progress(6),
                      {progress(2, 2)}}));
    // The repair leaves the latest version and the release's readme, in place of the hand edit.
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
    EXPECT_EQ(installed("readme.txt"), game::readme_v2);
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
}

TEST_F(UpdateJobTest, FailedRepairAfterAFailedPatchReportsBoth) {
    ReleaseSpec spec = game_release();
    // Without a base install in the feed, the repair that follows the failed patch cannot run.
    spec.base.reset();
    publish(spec);
    install_base(install_.path());
    write_file(install_ / "readme.txt", "edited by hand");

    auto updated = update();

    ASSERT_FALSE(updated);
    // The patch's error comes first and names the file as README.TXT, not in the install's
    // spelling; the repair's error follows "the repair after it:".
    EXPECT_EQ(display_patch_error(updated.error()),
              fmt::format("{}: README.TXT is not the file the patch was built from; "
                          "the repair after it: the feed has no base install",
                          install_.path().string()));
    // The combined error is a plain Message, whatever kind the patch's error was.
    EXPECT_TRUE(std::holds_alternative<PatchError::Message>(updated.error().value()));
}

TEST_F(UpdateJobTest, FileChangedBeforeTheCheckFailsAndKeepsTheWorkFolders) {
    publish(game_release());
    install_base(install_.path());
    // Another program writes the file between the last patch and the check.
    EventSink meddler = [&](WorkerEvent event) {
        if (event == WorkerEvent(event::StageStarted{Stage::Verify}))
            write_file(install_ / "Sounds/New.ogg", "overwritten elsewhere");
        log_.events.push_back(std::move(event));
    };

    auto updated = update_with(meddler);

    ASSERT_FALSE(updated);
    // The differing path is named with a backslash.
    EXPECT_EQ(display_patch_error(updated.error()),
              "1 files differ after the update (Sounds\\New.ogg first); use Verify and repair");
    // On this failure the cache and the last patch's backup stay in the install.
    EXPECT_TRUE(entry_exists(install_ / "patch-cache"));
    EXPECT_TRUE(entry_exists(install_ / "patch-backup/1003/created.txt"));
}

TEST_F(UpdateJobTest, PackSharedByTwoPatchesIsListedOncePerPatch) {
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"keep.txt", "kept"}}};
    spec.patches.resize(2);
    spec.patches[0] = PatchSpec{"p1", 1000, 1001, {}};
    // x.txt in p1 and z.txt in p2 have the same content.
    spec.patches[0].entries = {new_file("x.txt", "shared content"), new_file("y.txt", "only in the first")};
    spec.patches[1] = PatchSpec{"p2", 1001, 1002, {}};
    spec.patches[1].entries = {new_file("z.txt", "shared content")};
    Feed feed = publish(spec).feed;
    // p2 is pointed at p1's pack; the edited feed is signed and written again so the job reads
    // this version.
    feed.patches[1].pack = feed.patches[0].pack;
    write_signed_feed(release_.path(), feed, release_signer());
    write_file(install_ / "keep.txt", "kept");
    write_file(install_ / "content-version.txt", "1000\r\nbase\r\n");
    // Serving the release over HTTP lets the test count which files the job requests.
    TestHttpServer server(release_.path());

    auto updated = update_job(web_context(install_.path(), server, release_signer()), log_.sink());

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    // The shared pack's table is fetched once for each patch that names it, twice in all, and p2's
    // own table is never requested.
    EXPECT_EQ(server.count(feed.patches[0].pack.table), 2u);
    EXPECT_EQ(server.count("patches/p2/files.table.json"), 0u);
    EXPECT_EQ(installed("z.txt"), "shared content");
}

// A release may turn a folder into a file of the same name, and back. The
// patch cannot write over the folder, so the repair takes over; the update
// still ends with the release in place.
TEST_F(UpdateJobTest, FolderThatBecomesAFileAndFileThatBecomesAFolder) {
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"maps/x/y.txt", "in a folder"}, {"maps/f", "a plain file"}}};
    spec.patches = {PatchSpec{"p1", 1000, 1001, {}}};
    // Each pair removes one entry and adds another whose path is the old one's folder, or whose
    // folder is the old one's path.
    spec.patches[0].entries = {removed_file("maps/x/y.txt", "in a folder"), new_file("maps/x", "x is a file now"),
                               removed_file("maps/f", "a plain file"), new_file("maps/f/g.txt", "f is a folder now")};
    write_file(install_ / "maps/x/y.txt", "in a folder");
    write_file(install_ / "maps/f", "a plain file");
    write_file(install_ / "content-version.txt", "1000\r\nbase\r\n");
    publish(spec);

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    EXPECT_EQ(installed("maps/x"), "x is a file now");
    EXPECT_EQ(installed("maps/f/g.txt"), "f is a folder now");
    // Version 1001 with id p1: the release's only patch is in place after the repair.
    EXPECT_EQ(installed("content-version.txt"), "1001\r\np1\r\n");
}

// The repair that takes over from a patch that does not apply removes a file,
// prunes its folders (the outer one found in another letter case), and makes
// them again for the file the release adds beside it.
TEST_F(UpdateJobTest, TheRepairAfterAFailedPatchMakesAgainTheFoldersItPruned) {
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"a/B/c.txt", "c"}}};
    // The brace list fills PatchSpec's entries directly.
    spec.patches = {PatchSpec{"p1", 1000, 1001, {removed_file("a/B/c.txt", "c"), new_file("a/B/n.txt", "n")}}};
    publish(spec);
    // The install's outer folder is A, not a, and c.txt differs from the patch's base, so the
    // patch does not apply.
    write_file(install_ / "A/B/c.txt", "c, edited by hand");
    write_file(install_ / "content-version.txt", "1000\r\nbase\r\n");

    auto updated = update();

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    EXPECT_EQ(installed("a/B/n.txt"), "n");
    // The folder spelled A is gone: the repair pruned it after removing c.txt, then made a/B anew
    // for n.txt.
    EXPECT_FALSE(entry_exists(install_ / "A"));
    EXPECT_EQ(installed("content-version.txt"), "1001\r\np1\r\n");
}

TEST(RepairAfterUpdateError, NamesTheUpdateFailureFirst) {
    // ENOENT is shown as the system's message followed by "(os error 2)".
    const PatchError update = io_error_at("/games/mb/readme.txt", IoCause::from_errno(ENOENT));
    const PatchError repair = PatchError::message("the feed has no base install");

    // The update's error comes first and the repair's follows after "; the repair after it: ".
    const PatchError combined = repair_after_update_error(update, repair);

    EXPECT_EQ(display_patch_error(combined),
              "/games/mb/readme.txt: No such file or directory (os error 2); "
              "the repair after it: the feed has no base install");
    EXPECT_TRUE(std::holds_alternative<PatchError::Message>(combined.value()));
    // With the roles swapped, a wrapped error of "a" and "b" shows as "a: b", and the I/O error
    // becomes the part after it.
    EXPECT_EQ(display_patch_error(repair_after_update_error(PatchError::wrapped("a", "b"), update)),
              "a: b; the repair after it: /games/mb/readme.txt: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mb::test
