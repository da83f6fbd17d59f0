#include "launcher/repair_job.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error/patch_error.hpp"
#include "launcher/status_job.hpp"
#include "platform/files.hpp"
#include "tests/launcher/job_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

class RepairJobTest : public ::testing::Test {
protected:
    BuiltRelease publish(const ReleaseSpec& spec) { return build_release(release_.path(), spec, release_signer()); }
    JobContext context() const { return folder_context(install_.path(), release_.path(), release_signer()); }

    Result<std::uint64_t> repair() {
        log_.events.clear();
        return repair_job(context(), log_.sink());
    }

    std::string installed(std::string_view relative) const { return read_file(install_ / relative); }

    ScratchFolder release_;
    ScratchFolder install_;
    EventLog log_;
};

// The eleven paths the game release expects, ten of them present.
constexpr std::uint64_t expected_entries = 11;

TEST_F(RepairJobTest, FreshInstallBringsInTheWholeRelease) {
    publish(game_release());

    auto count = repair();

    ASSERT_TRUE(count) << display_patch_error(count.error());
    EXPECT_EQ(*count, 10u);
    const std::uint64_t total = first_download_total(log_.events);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(without_paced_progress(log_.events),
              concat({{stage(Stage::Verify), progress(expected_entries, expected_entries), stage(Stage::Download),
                       progress(0, total), progress(total, total), stage(Stage::Apply)},
                      counted_progress(10)}));

    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
    EXPECT_EQ(installed("data.wdf"), game::data_wdf);
    EXPECT_EQ(installed("q7.wdf"), game::q7_wdf);
    // Each file is written as the last record naming it spells it, into
    // folders already made in another letter case where there are some.
    EXPECT_EQ(installed("DATA/MAP/a.dds"), game::map_v3);
    EXPECT_EQ(installed("DATA/only-in-archive.txt"), game::archive_v2);
    EXPECT_FALSE(entry_exists(install_ / "data"));
    EXPECT_EQ(installed("README.TXT"), game::readme_v2);
    EXPECT_EQ(installed("Sounds/New.ogg"), game::sound);
    EXPECT_EQ(installed("Sounds/Extra/more.ogg"), game::more_sound);
    // Listed by the base index and by the program entry: the program entry counts.
    EXPECT_EQ(installed("PlayMarivolt.exe"), game::game_exe_v2);
    EXPECT_EQ(installed("bin/helper.dll"), game::helper);
    EXPECT_FALSE(entry_exists(install_ / "old"));
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));

    auto status = status_job(context());
    ASSERT_TRUE(status) << display_patch_error(status.error());
    EXPECT_EQ(status->patch_count, 0u);
    EXPECT_FALSE(status->program_outdated);
}

TEST_F(RepairJobTest, InstallAtTheBaseIsBroughtToTheLatestInPlace) {
    publish(game_release());
    install_base(install_.path());
    write_file(install_ / "ini/gamesetup.ini", "[video]\nwidth=1920\n");

    auto count = repair();

    ASSERT_TRUE(count) << display_patch_error(count.error());
    // The map, the readme and the program differ, four files are missing and one must go.
    EXPECT_EQ(*count, 8u);
    EXPECT_EQ(installed("Data/Map/a.dds"), game::map_v3);
    EXPECT_EQ(installed("readme.txt"), game::readme_v2);
    // Existing folders are written into in their own spelling; no twin folder appears.
    EXPECT_FALSE(entry_exists(install_ / "data"));
    EXPECT_FALSE(entry_exists(install_ / "Data/Map/A.DDS"));
    EXPECT_FALSE(entry_exists(install_ / "README.TXT"));
    // The removed file goes, and with it the folders it leaves empty.
    EXPECT_FALSE(entry_exists(install_ / "old"));
    // The game's own settings are never compared, so never overwritten.
    EXPECT_EQ(installed("ini/gamesetup.ini"), "[video]\nwidth=1920\n");
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
}

TEST_F(RepairJobTest, MatchingInstallStillAnnouncesEveryStageAndRewritesTheVersion) {
    publish(game_release());
    ASSERT_TRUE(repair());
    write_file(install_ / "content-version.txt", "v10.3\r\nsomething older\r\n");
    write_file(install_ / "patch-cache/leftover", "x");
    write_file(install_ / "patch-backup/1003/created.txt", "");

    auto count = repair();

    ASSERT_TRUE(count) << display_patch_error(count.error());
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(without_paced_progress(log_.events),
              (std::vector<WorkerEvent>{stage(Stage::Verify), progress(expected_entries, expected_entries),
                                        stage(Stage::Download), progress(0, 0), progress(0, 0), stage(Stage::Apply),
                                        progress(0, 0)}));
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
    EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
    EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
}

TEST_F(RepairJobTest, FeedWithoutPatchesInstallsTheBase) {
    ReleaseSpec spec;
    spec.base = game_base();
    publish(spec);

    auto count = repair();

    ASSERT_TRUE(count) << display_patch_error(count.error());
    EXPECT_EQ(*count, game_base().files.size());
    EXPECT_EQ(installed("content-version.txt"), "1000\r\nbase\r\n");
    EXPECT_EQ(installed("old/stuff/gone.txt"), game::gone);
}

TEST_F(RepairJobTest, FeedWithoutBaseFailsBeforeFetchingAnythingElse) {
    ReleaseSpec spec;
    spec.patches = game_patches();
    publish(spec);
    TestHttpServer server(release_.path());

    auto count = repair_job(web_context(install_.path(), server, release_signer()), log_.sink());

    ASSERT_FALSE(count);
    EXPECT_EQ(display_patch_error(count.error()), "the feed has no base install");
    EXPECT_EQ(server.requests().size(), 2u);  // feed.json and its signature
    EXPECT_TRUE(log_.events.empty());
    EXPECT_TRUE(fs::is_empty(install_.path()));
}

TEST_F(RepairJobTest, BaseIndexThatIsNotTheFeedsFails) {
    publish(game_release());
    write_file(release_ / "base/index.json", base_index_json(BaseIndex{ContentVersion{1000}, {}}));

    auto count = repair();

    ASSERT_FALSE(count);
    EXPECT_EQ(display_patch_error(count.error()), "base/index.json: downloaded index differs from the feed");
    EXPECT_TRUE(log_.events.empty());
}

TEST_F(RepairJobTest, BaseIndexIsHeldToItsRecordAndItsPaths) {
    struct Case {
        std::string index;
        std::string error;
    };
    const auto with_path = [](std::string_view path) {
        return fmt::format(R"({{"version":1000,"files":[{{"path":{},"bytes":1,"sha256":"{}"}}]}})", json_string(path),
                           std::string(64, 'a'));
    };
    const Case cases[] = {
        {with_path("a/../b"), "a/../b: invalid virtual path: a/../b"},
        {with_path("c:/boot.ini"), "c:/boot.ini: invalid virtual path: c:/boot.ini"},
        {with_path("/etc/passwd"), "/etc/passwd: invalid virtual path: /etc/passwd"},
        {with_path("\\\\server\\share"), "\\\\server\\share: invalid virtual path: \\\\server\\share"},
        {"[1000]", "base/index.json: invalid length 1, expected struct BaseIndex with 2 elements at line 1 column 6"},
    };
    const Feed published = publish(game_release()).feed;
    TestHttpServer server(release_.path());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Feed feed = published;
        write_file(release_ / "base/index.json", c.index);
        feed.base->sha256 = sha256_of(c.index);
        write_signed_feed(release_.path(), feed, release_signer());
        server.clear_log();

        auto count = repair_job(web_context(install_.path(), server, release_signer()), log_.sink());

        ASSERT_FALSE(count);
        EXPECT_EQ(display_patch_error(count.error()), c.error);
        EXPECT_EQ(server.count("patches/p1001/manifest.json"), 0u);
        EXPECT_TRUE(log_.events.empty());
    }
}

TEST_F(RepairJobTest, FailureKeepsTheVersionFileAndTheBackups) {
    const Feed feed = publish(game_release()).feed;
    install_base(install_.path());
    write_file(install_ / "patch-backup/1001/created.txt", "Sounds\\New.ogg\n");
    // The program pack is the first one fetched from.
    std::string pack = read_file(release_ / feed.program->pack.path);
    pack.back() ^= 0x01;
    write_file(release_ / feed.program->pack.path, pack);

    auto count = repair();

    ASSERT_FALSE(count);
    EXPECT_EQ(display_patch_error(count.error()), "downloaded program/files.pack is damaged");
    EXPECT_EQ(installed("content-version.txt"), "1000\r\nbase\r\n");
    EXPECT_EQ(installed("patch-backup/1001/created.txt"), "Sounds\\New.ogg\n");
    EXPECT_EQ(installed("readme.txt"), game::readme_v1);
}

// The names directly in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// What the job learnt of the install's folders while it checked them must
// still hold after it removed files and pruned their folders: the outer
// folder found by its listing in another letter case, the inner one by its
// exact name, and the new file's folders made again.
TEST_F(RepairJobTest, FoldersPrunedByARemovalAreMadeAgainForAFileAddedBesideIt) {
    struct Case {
        std::string added;
        std::string lands_at;
    };
    const Case cases[] = {{"a/B/n.txt", "a/B/n.txt"},
                          {"a/./B/n.txt", "a/B/n.txt"},
                          {"a/B/./n.txt", "a/B/n.txt"},
                          {"a/./n.txt", "a/n.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        fs::remove_all(install_.path());
        write_file(install_ / "A/B/c.txt", "c");
        ReleaseSpec spec;
        spec.base = BaseSpec{1000, {{"a/B/c.txt", "c"}}};
        spec.patches = {PatchSpec{"p1", 1000, 1001, {removed_file("a/B/c.txt", "c"), new_file(c.added, "n")}}};
        publish(spec);

        auto count = repair();

        ASSERT_TRUE(count) << display_patch_error(count.error());
        EXPECT_EQ(*count, 2u);
        EXPECT_EQ(installed(c.lands_at), "n");
        EXPECT_EQ(names_in(install_.path()), (std::vector<std::string>{"a", "content-version.txt"}));
    }
}

// A "." component names the folder it stands in: the file a record writes
// through it is the file another record names without it.
TEST_F(RepairJobTest, APathThroughDotReachesTheFileWrittenWithoutIt) {
    fs::create_directories(install_ / "a");
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"A/./G", "same"}, {"A/g", "same"}}};
    publish(spec);

    auto count = repair();

    ASSERT_TRUE(count) << display_patch_error(count.error());
    EXPECT_EQ(names_in(install_ / "a"), std::vector<std::string>{"G"});
    EXPECT_EQ(installed("a/G"), "same");
    auto again = repair();
    ASSERT_TRUE(again) << display_patch_error(again.error());
    EXPECT_EQ(*again, 0u);
}

// Two folders whose names differ only in letter case: the one a listing
// yields last is pruned, and a later file for either spelling goes into the
// one that is left, as a fresh look at the folder would find it.
TEST_F(RepairJobTest, TheTwinFolderLeftAfterAPruneTakesTheNextFile) {
    fs::create_directories(install_ / "SUB");
    fs::create_directories(install_ / "Sub");
    const auto listed = platform::list_folder_utf8(install_.path());
    ASSERT_TRUE(listed);
    const std::string pruned = listed->back();
    const std::string left = pruned == "SUB" ? "Sub" : "SUB";
    write_file(install_ / pruned / "Sub/x.txt", "x");
    write_file(install_ / left / "keep.txt", "k");
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{pruned + "/Sub/x.txt", "x"}, {left + "/keep.txt", "k"}}};
    // "sub" is neither spelling on disk, so the check reads the listing.
    spec.patches = {PatchSpec{"p1", 1000, 1001,
                              {removed_file(pruned + "/Sub/x.txt", "x"), new_file("sub/n1.txt", "1"),
                               new_file(pruned + "/n2.txt", "2")}}};
    publish(spec);

    auto count = repair();

    ASSERT_TRUE(count) << display_patch_error(count.error());
    EXPECT_EQ(names_in(install_.path()), (std::vector<std::string>{left, "content-version.txt"}));
    EXPECT_EQ(names_in(install_ / left), (std::vector<std::string>{"keep.txt", "n1.txt", "n2.txt"}));
}

// One file named by two records, with either separator: they are written one
// after the other in map order, whatever threads the small files are written
// on, and the later record's bytes stay. Six folders of small files keep the
// threads busy beside them.
TEST_F(RepairJobTest, RecordsThatReachOneFileAreWrittenInTheirOrder) {
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"dK/a.dat", patterned_content(900'000, 1)}}};
    for (int folder = 0; folder < 6; ++folder) {
        const std::string name = folder == 0 ? std::string("dK") : fmt::format("f{}", folder);
        for (int file = 0; file < 31; ++file)
            spec.base->files.push_back(
                ReleaseFile{fmt::format("{}/s{:02}.dat", name, file), fmt::format("small {} {}", folder, file)});
    }
    const std::string later = patterned_content(900'000, 2);
    spec.patches = {PatchSpec{"p1", 1000, 1001, {new_file("dK\\a.dat", later)}}};
    publish(spec);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(install_.path());
        auto count = repair();
        ASSERT_TRUE(count) << display_patch_error(count.error());
        EXPECT_EQ(*count, 6u * 31 + 2);
        ASSERT_EQ(installed("dK/a.dat"), later);
    }
}

// The clean-up of temporaries left by a cut-off run removes only a sibling
// the release does not name itself, however the records reach its folder:
// through ".", in other letters, or through a folder link.
TEST_F(RepairJobTest, TemporaryNamesTheReleaseHoldsStayHoweverTheirFolderIsReached) {
    struct Case {
        std::vector<ReleaseFile> files;
        std::string kept;
    };
    const Case cases[] = {
        {{{"./x", "x"}, {"x.patch-tmp", "t"}}, "x.patch-tmp"},
        {{{"A/./x", "x"}, {"a/x.patch-tmp", "t"}}, "a/x.patch-tmp"},
        {{{"link/x", "x"}, {"real/x.patch-tmp", "t"}}, "real/x.patch-tmp"},
        {{{"LINK/x", "x"}, {"Real/x.patch-tmp", "t"}}, "real/x.patch-tmp"},
    };
    for (const InstallAccess access : {InstallAccess::Remembered, InstallAccess::Plain}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kept);
            fs::remove_all(install_.path());
            fs::create_directories(install_ / "real");
            fs::create_directories(install_ / "a");
            fs::create_directory_symlink("real", install_ / "link");
            // A true leftover beside a file of the release goes.
            write_file(install_ / "real/y.patch-tmp", "left by a cut-off run");
            ReleaseSpec spec;
            spec.base = BaseSpec{1000, c.files};
            spec.base->files.push_back({"real/y", "y"});
            publish(spec);
            JobContext job = context();
            job.install_access = access;

            for (const std::uint64_t put_right : {3u, 0u}) {
                auto count = repair_job(job, silent_notify);
                ASSERT_TRUE(count) << display_patch_error(count.error());
                EXPECT_EQ(*count, put_right);
                EXPECT_EQ(installed(c.kept), "t");
                EXPECT_FALSE(entry_exists(install_ / "real/y.patch-tmp"));
            }
        }
    }
}

// A path that names a work folder exactly: the job would write the file and
// remove it with the folder, so it is refused before anything changes.
TEST_F(RepairJobTest, APathIntoAWorkFolderIsRefusedBeforeAnythingChanges) {
    write_file(install_ / "a.txt", "old");
    write_file(install_ / "patch-cache/0123", "left by a killed run");
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"a.txt", "new"}, {"./patch-cache/readme.txt", "r"}}};
    publish(spec);

    auto count = repair();

    ASSERT_FALSE(count);
    EXPECT_EQ(display_patch_error(count.error()),
              "./patch-cache/readme.txt: reaches the launcher's work folder patch-cache, which it removes");
    EXPECT_EQ(installed("a.txt"), "old");
    EXPECT_EQ(installed("patch-cache/0123"), "left by a killed run");
    EXPECT_FALSE(entry_exists(install_ / "content-version.txt"));
}

// Records that reach one file through a folder link are written one after
// the other in map order ("link/..." before "real/..."), as the plain way
// writes them: the real folder's bytes stay.
TEST_F(RepairJobTest, RecordsThroughAFolderLinkAreWrittenInTheirOrder) {
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {}};
    for (int i = 0; i < 64; ++i) {
        spec.base->files.push_back({fmt::format("link/f{:02}", i), fmt::format("link {}", i)});
        spec.base->files.push_back({fmt::format("real/f{:02}", i), fmt::format("real {}", i)});
    }
    publish(spec);
    for (const InstallAccess access : {InstallAccess::Remembered, InstallAccess::Plain}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            fs::remove_all(install_.path());
            fs::create_directories(install_ / "real");
            fs::create_directory_symlink("real", install_ / "link");
            JobContext job = context();
            job.install_access = access;

            auto count = repair_job(job, silent_notify);

            ASSERT_TRUE(count) << display_patch_error(count.error());
            EXPECT_EQ(*count, 128u);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(installed(fmt::format("real/f{:02}", i)), fmt::format("real {}", i)) << i;
        }
    }
}

TEST(RemoveWorkFolders, RemovesBothFoldersAndToleratesTheirAbsence) {
    ScratchFolder install;
    write_file(install / "patch-cache/0123", "member");
    write_file(install / "patch-backup/1001/data/map.dds", "old map");
    write_file(install / "readme.txt", "stays");

    remove_work_folders(install.path());
    EXPECT_FALSE(entry_exists(install / "patch-cache"));
    EXPECT_FALSE(entry_exists(install / "patch-backup"));
    EXPECT_EQ(read_file(install / "readme.txt"), "stays");

    remove_work_folders(install.path());
    remove_work_folders(install / "missing");
    EXPECT_EQ(read_file(install / "readme.txt"), "stays");
}

TEST(RemoveWorkFolders, LeavesWhatALinkedCacheFolderPointsAt) {
    ScratchFolder install;
    ScratchFolder elsewhere;
    write_file(elsewhere / "precious.txt", "keep me");
    fs::create_directory_symlink(elsewhere.path(), install / "patch-cache");

    remove_work_folders(install.path());

    EXPECT_FALSE(entry_exists(install / "patch-cache"));
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep me");
}

}  // namespace
}  // namespace mb::test
