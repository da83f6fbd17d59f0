// --repair and --update of the built launcher on releases whose paths are a
// little off the common way: a "." beside a ".patch-tmp" name, folders spelled
// like the launcher's work folders, two paths that reach one file (a folder
// link inside the install; letter case on a file system that ignores it), and
// a path that ends in "/.".

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/e2e/mounted_drive.hpp"
#include "tests/support/patch_entries.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

class ReleasePaths : public LauncherRunTest {
protected:
    test::ProcessResult launcher(const std::string& mode) {
        return run_launcher(MB_LAUNCHER_EXE, {"--feed", release.string(), "--install", install.string(), mode});
    }
    void publish(const test::ReleaseSpec& spec) { test::build_release(release, spec, signer); }

    // A base that is no fresh install once "q7.wdf" is there.
    static test::ReleaseSpec base_with(std::vector<test::ReleaseFile> files) {
        files.push_back({"q7.wdf", "marks an install"});
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, std::move(files)};
        return spec;
    }

    static bool contains_line(const std::string& out, const std::string& line) {
        for (const std::string& l : lines_of(out))
            if (l == line) return true;
        return false;
    }
};

// A name the release holds is a file of the game, whatever it is called: the
// clean-up of temporaries left by a cut-off run keeps it, also where another
// record reaches its folder through ".".
TEST_F(ReleasePaths, ANameEndingInPatchTmpBesideADotPathStays) {
    publish(base_with({{"./x", "x"}, {"x.patch-tmp", "a file of the game"}}));
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        const auto repair = launcher("--repair");
        ASSERT_EQ(repair.exit_code, 0) << repair.err;
        EXPECT_EQ(test::read_file(install / "x"), "x");
        ASSERT_TRUE(fs::is_regular_file(install / "x.patch-tmp"));
        EXPECT_EQ(test::read_file(install / "x.patch-tmp"), "a file of the game");
    }
    EXPECT_TRUE(contains_line(launcher("--repair").out, "0 files put right"));
}

// A folder spelled like a work folder in other letters is a game folder of
// its own: an update whose patch does not apply falls back to the repair
// while "patch-cache" holds the fetched members, and a repair runs over the
// work folders a killed run left behind.
TEST_F(ReleasePaths, AFolderSpelledLikeAWorkFolderIsAGameFolder) {
    test::ReleaseSpec spec = base_with({{"Patch-Cache/readme.txt", "read me"}, {"other.txt", "v1"}});
    spec.patches = {test::PatchSpec{"p1", 1000, 1001, {test::changed_file("other.txt", FileKind::Replaced, "v2", "v1")}}};
    publish(spec);
    test::write_file(install / "q7.wdf", "marks an install");
    test::write_file(install / "other.txt", "edited, so the patch does not apply");
    test::write_file(install / "content-version.txt", "1000\r\nbase\r\n");

    const auto update = launcher("--update");
    ASSERT_EQ(update.exit_code, 0) << update.err;
    expect_install_holds(install, {{"Patch-Cache/readme.txt", "read me"}, {"other.txt", "v2"}});
    EXPECT_EQ(test::read_file(install / "content-version.txt"), "1001\r\np1\r\n");

    publish(base_with({{"PATCH-BACKUP/notes.txt", "notes"}, {"patch-Cache/a.txt", "a"}}));
    fs::remove(install / "content-version.txt");
    test::write_file(install / "patch-cache/0123", "left by a killed run");
    test::write_file(install / "patch-backup/1001/created.txt", "");
    const auto repair = launcher("--repair");
    ASSERT_EQ(repair.exit_code, 0) << repair.err;
    // The game's folder in its spelling on disk, beside the work folder.
    expect_install_holds(install, {{"PATCH-BACKUP/notes.txt", "notes"}, {"Patch-Cache/a.txt", "a"}});
}

// A release that names a work folder exactly is refused before anything in
// the install changes.
TEST_F(ReleasePaths, AReleaseNamingAWorkFolderIsRefusedBeforeAnythingChanges) {
    for (const std::string path : {"patch-cache/readme.txt", "./patch-backup/1001/created.txt", "patch-cache"}) {
        SCOPED_TRACE(path);
        publish(base_with({{"a.txt", "new"}, {path, "read me"}}));
        test::write_file(install / "a.txt", "old");
        test::write_file(install / "patch-cache/0123", "a member");

        const auto repair = launcher("--repair");
        EXPECT_EQ(repair.exit_code, 1);
        EXPECT_EQ(repair.err, fmt::format("{}: reaches the launcher's work folder {}, which it removes\n", path,
                                          path.find("backup") != std::string::npos ? "patch-backup" : "patch-cache"));
        EXPECT_EQ(test::read_file(install / "a.txt"), "old");
        EXPECT_EQ(test::read_file(install / "patch-cache/0123"), "a member");
    }
}

// Records of one file through a folder link inside the install: written one
// after the other in map order ("link/..." before "real/..."), so the later
// bytes stay in every run.
TEST_F(ReleasePaths, RecordsThroughAFolderLinkAreWrittenInTheirOrder) {
    std::vector<test::ReleaseFile> files;
    for (int i = 0; i < 64; ++i) {
        files.push_back({fmt::format("link/f{:02}", i), fmt::format("through the link {}", i)});
        files.push_back({fmt::format("real/f{:02}", i), fmt::format("real {}", i)});
    }
    publish(base_with(files));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(install);
        fs::create_directories(install / "real");
        fs::create_directory_symlink("real", install / "link");

        const auto repair = launcher("--repair");
        ASSERT_EQ(repair.exit_code, 0) << repair.err;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(test::read_file(install / fmt::format("real/f{:02}", i)), fmt::format("real {}", i)) << i;
        EXPECT_TRUE(fs::is_symlink(install / "link"));
    }
}

TEST_F(ReleasePaths, APathEndingInDotIsRefusedAsNoFile) {
    publish(base_with({{"sp /.", "a file?"}}));
    const auto repair = launcher("--repair");
    EXPECT_EQ(repair.exit_code, 1);
    EXPECT_EQ(repair.err, "sp /.: names a folder, not a file\n");
    EXPECT_FALSE(fs::exists(install / "sp "));
}

class ReleasePathsOnExfat : public ReleasePaths {
protected:
    void SetUp() override {
        ReleasePaths::SetUp();
        if (IsSkipped()) return;
        // Names compared without regard to letter case, and no hard links, as
        // on a game drive.
        if (const auto reason = MountedDrive::cannot_make(DriveKind::Exfat)) GTEST_SKIP() << *reason;
        drive_.emplace(DriveKind::Exfat, scratch.path());
        if (!drive_->failure().empty()) GTEST_SKIP() << "no exFAT drive: " << drive_->failure();
        install = drive_->root() / "game";
        fs::create_directories(install);
    }
    void TearDown() override { drive_.reset(); }

    std::optional<MountedDrive> drive_;
};

// "Data/fNN" and "DATA\fNN" over an existing "Data" reach one file here; the
// later record in map order ("\" after "/") keeps its bytes.
TEST_F(ReleasePathsOnExfat, RecordsInTwoLetterCasesAreWrittenInTheirOrder) {
    std::vector<test::ReleaseFile> files;
    for (int i = 0; i < 64; ++i) {
        files.push_back({fmt::format("Data/f{:02}", i), fmt::format("first spelling {}", i)});
        files.push_back({fmt::format("DATA\\f{:02}", i), fmt::format("second spelling {}", i)});
    }
    publish(base_with(files));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(install);
        fs::create_directories(install / "Data");

        const auto repair = launcher("--repair");
        ASSERT_EQ(repair.exit_code, 0) << repair.err;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(test::read_file(install / fmt::format("Data/f{:02}", i)), fmt::format("second spelling {}", i))
                << i;
    }
}

// No hard links here: a patch's backups are copies, and the update goes
// through as on any other drive.
TEST_F(ReleasePathsOnExfat, AnUpdateBacksUpByCopyWhereLinksAreRefused) {
    test::write_file(install / "probe", "");
    ASSERT_NE(::link((install / "probe").c_str(), (install / "probe-link").c_str()), 0) << "hard links work here";
    fs::remove(install / "probe");

    publish(sample_base_only());
    const auto base = launcher("--repair");
    ASSERT_EQ(base.exit_code, 0) << base.err;
    release = scratch / "release-with-patches";
    publish(sample_release());
    const auto update = launcher("--update");
    ASSERT_EQ(update.exit_code, 0) << update.err;
    expect_install_holds(install, sample_install());
    // The patches applied themselves, backups and all: no repair took over.
    const auto lines = lines_of(update.out);
    ASSERT_GE(lines.size(), 2U) << update.out;
    expect_job_lines({lines.begin() + 1, lines.end() - 1}, {"download", "apply", "verify"});
}

}  // namespace
}  // namespace mb::e2e
