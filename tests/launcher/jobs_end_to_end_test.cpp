// The jobs together, in this process, over a real HTTP server on 127.0.0.1:
// a first install, an update through a chain of patches, and a repair.

#include <gtest/gtest.h>

#include "brondal-patch/verify.hpp"
#include "feed/manifest.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/status_job.hpp"
#include "launcher/update_job.hpp"
#include "tests/launcher/job_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

// Publishes a release into one scratch folder and serves it over HTTP, then runs the jobs against
// a second scratch folder as the install.
class JobsEndToEnd : public ::testing::Test {
protected:
    // Members initialise in declaration order, so release_ exists before server_ takes its path.
    JobsEndToEnd() : server_(release_.path()) {}

    // Adds one 262144-byte file to the base, so the base pack holds a large member beside the
    // small game files.
    static ReleaseSpec release_with_music() {
        ReleaseSpec spec = game_release();
        spec.base->files.push_back({"Music/theme.ogg", patterned_content(256 * 1024, 5)});
        return spec;
    }

    JobContext context() const { return web_context(install_.path(), server_, release_signer()); }

    // After a successful job, a fresh status over the web must find nothing left: version 1003
    // from the last patch, no program update, and both work folders removed.
    void expect_up_to_date() {
        auto status = status_job(context());
        ASSERT_TRUE(status) << display_patch_error(status.error());
        EXPECT_EQ(status->patch_count, 0u);
        EXPECT_EQ(status->download_bytes, 0u);
        EXPECT_EQ(status->installed, ContentVersion{1003});
        EXPECT_FALSE(status->fresh_install);
        EXPECT_FALSE(status->program_outdated);
        EXPECT_FALSE(entry_exists(install_ / "patch-cache"));
        EXPECT_FALSE(entry_exists(install_ / "patch-backup"));
    }

    // Everything the release says the install must hold, checked on disk.
    void expect_release_content(const ReleaseSpec& spec) {
        // Builds the patch manifests from the spec rather than reading the published ones, filling
        // only path, kind, size and hash for each entry.
        std::vector<Patch> manifests;
        for (const PatchSpec& p : spec.patches) {
            Patch manifest{p.id, ContentVersion{p.version}, ContentVersion{p.base}, {}};
            for (const PatchEntrySpec& e : p.entries)
                manifest.file.push_back(FileEntry{e.path, e.kind, "", e.content.size(), sha256_of(e.content), {}, {}});
            manifests.push_back(std::move(manifest));
        }
        std::vector<BaseFile> files;
        for (const ReleaseFile& f : spec.base->files) files.push_back({f.path, f.content.size(), sha256_of(f.content)});
        ExpectedFileMap expected = expected_file_map(files, manifests);
        // PlayMarivolt.exe is listed by both the base and the program, so insert_or_assign lets
        // the program's hash replace the patched base one.
        for (const ReleaseFile& f : spec.program->files)
            expected.insert_or_assign(expected_file_key(f.path), ExpectedFile{f.path, sha256_of(f.content), f.content.size()});

        auto differing = check_files(install_.path(), expected, silent_notify);
        ASSERT_TRUE(differing) << display_patch_error(differing.error());
        // The streamed message is built only when the check fails, that is when the list is
        // non-empty, so front() has an entry to read.
        EXPECT_TRUE(differing->empty()) << differing->front().path;
    }

    std::string installed(std::string_view relative) const { return read_file(install_ / relative); }

    ScratchFolder release_;
    ScratchFolder install_;
    TestHttpServer server_;
};

TEST_F(JobsEndToEnd, FirstInstallOfTheWholeRelease) {
    const ReleaseSpec spec = release_with_music();
    build_release(release_.path(), spec, release_signer());
    EventLog log;

    auto updated = update_job(context(), log.sink());

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    expect_up_to_date();
    expect_release_content(spec);
    // The version file holds the last patch's version and id, each line ending in CRLF.
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
}

TEST_F(JobsEndToEnd, InstallThenUpdateThroughThePatchChainThenRepair) {
    ReleaseSpec base_only = release_with_music();
    // Without patches or program, the first update installs only the base, and the version file
    // records 1000 and "base".
    base_only.patches.clear();
    base_only.program.reset();
    build_release(release_.path(), base_only, release_signer());
    EventLog log;

    auto installed_base = update_job(context(), log.sink());
    ASSERT_TRUE(installed_base) << display_patch_error(installed_base.error());
    EXPECT_EQ(installed("content-version.txt"), "1000\r\nbase\r\n");

    // The next release adds three patches and the program files.
    const ReleaseSpec spec = release_with_music();
    // Republishes over the same folder; clear_log makes the later count cover only the update's
    // requests, which must patch in place and not fetch the base pack again.
    build_release(release_.path(), spec, release_signer());
    server_.clear_log();

    auto updated = update_job(context(), log.sink());

    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    expect_up_to_date();
    expect_release_content(spec);
    EXPECT_EQ(installed("content-version.txt"), "1003\r\np1003\r\n");
    EXPECT_EQ(server_.count("base/files.pack"), 0u);
    // Changed where it lay, whatever letter case the patches wrote it in.
    EXPECT_EQ(installed("Data/Map/a.dds"), game::map_v3);
    // The install already has "Data", so the patches' "DATA/MAP" and "data/map" spellings must
    // land there and create no twin folder.
    EXPECT_FALSE(entry_exists(install_ / "DATA"));
    EXPECT_FALSE(entry_exists(install_ / "data/map"));
    // It lived only inside data.wdf; now it is a loose file.
    EXPECT_EQ(installed("Data/only-in-archive.txt"), game::archive_v2);
    EXPECT_EQ(installed("data.wdf"), game::data_wdf);
    // Backslashes are folder separators.
    EXPECT_EQ(installed("Sounds/New.ogg"), game::sound);
    EXPECT_EQ(installed("Sounds/Extra/more.ogg"), game::more_sound);
    EXPECT_FALSE(entry_exists(install_ / "Sounds\\New.ogg"));
    EXPECT_FALSE(entry_exists(install_ / "old"));
    EXPECT_EQ(installed("readme.txt"), game::readme_v2);
    EXPECT_EQ(installed("PlayMarivolt.exe"), game::game_exe_v2);

    // A lost file comes back by itself, as a byte range of the base pack.
    fs::remove(install_ / "ini/gamesetup.ini");
    // Clears the log so the requests checked below are the repair's alone.
    server_.clear_log();
    auto repaired = repair_job(context(), log.sink());
    ASSERT_TRUE(repaired) << display_patch_error(repaired.error());
    // The deleted settings file is the only file put right.
    EXPECT_EQ(*repaired, 1u);
    // Exactly one request reaches the base pack, and it carries a Range header.
    std::size_t ranged = 0;
    for (const RecordedRequest& request : server_.requests())
        if (request.name == "base/files.pack") {
            EXPECT_TRUE(request.range);
            ++ranged;
        }
    EXPECT_EQ(ranged, 1u);
    // The repair must leave no work folders and every release file must still match.
    expect_up_to_date();
    expect_release_content(spec);
}

}  // namespace
}  // namespace mb::test
