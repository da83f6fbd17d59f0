// --repair and --update of the built launcher on releases whose paths are a
// little off the common way: files named like another file's temporary or
// the version file's, folders spelled like the launcher's work folders (on
// a drive that tells letter case apart and on one that does not), two paths
// that reach one file (a folder link inside the install; letter case on a
// file system that ignores it), a path that ends in "/.", names of 240 to 255
// bytes; an update cut off beside names the release holds elsewhere, and
// files of the user's shaped like another folder's temporaries.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/e2e/mounted_drive.hpp"
#include "tests/support/patch_entries.hpp"
#include "tests/support/wdf_writer.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

class ReleasePaths : public LauncherRunTest {
protected:
    test::ProcessResult launcher(const std::string& mode) {
        return run_launcher(MB_LAUNCHER_EXE, {"--feed", release.string(), "--install", install.string(), mode});
    }
    void publish(const test::ReleaseSpec& spec) { test::build_release(release, spec, signer); }

    // `mode`, killed just before it renames a temporary whose path ends in
    // `temporary`: a run cut off after it wrote that temporary whole. Or, with
    // `how` MB_KILL_AFTER_MKDIR_OF, just after it made that folder.
    test::ProcessResult cut_off(const std::string& mode, const std::string& temporary,
                                const std::string& how = "MB_KILL_BEFORE_RENAME_OF") {
        test::RunOptions options;
        options.unset_env = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
        options.env = {{"LD_PRELOAD", MB_FS_OP_KILLER}, {how, temporary}};
        return test::run_process({MB_LAUNCHER_EXE, "--feed", release.string(), "--install", install.string(), mode},
                                 options);
    }

    // The files in the install folder named like a temporary that are none
    // of `files`.
    std::vector<std::string> temporaries_beside(const std::vector<test::ReleaseFile>& files) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(install)) {
            const std::string relative = fs::relative(entry.path(), install).string();
            if (entry.is_directory() || relative.find(".patch-tmp") == std::string::npos) continue;
            if (std::none_of(files.begin(), files.end(), [&](const test::ReleaseFile& f) { return f.path == relative; }))
                found.push_back(relative);
        }
        return found;
    }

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

    // "q7.wdf" as a real archive, so that a patch applies by itself.
    static test::ReleaseFile archive() { return {"q7.wdf", test::WdfWriter().add("q7/x", "x").bytes()}; }

    // The install holds each of `files` with its content, and no other file
    // but the version file: no temporary left, no work folder.
    void expect_exactly(const std::vector<test::ReleaseFile>& files) {
        for (const test::ReleaseFile& file : files) {
            ASSERT_TRUE(fs::is_regular_file(install / file.path)) << file.path;
            EXPECT_EQ(test::read_file(install / file.path), file.content) << file.path;
        }
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(install))
            if (entry.is_regular_file() && entry.path() != install / "content-version.txt")
                found.push_back(fs::relative(entry.path(), install).string());
        EXPECT_EQ(found.size(), files.size()) << fmt::format("{}", fmt::join(found, ", "));
    }

    // Release files named like another file's temporary, or like the version
    // file's: a fresh repair, a repair of a missing and of an edited file, and
    // one of an install that is right all end with every file in place.
    void temporaries_keep_release_files() {
        std::vector<test::ReleaseFile> files = {
            {"n", "n"},
            {"n.patch-tmp", "a file of the game"},
            {"N.patch-tmp-1", "so is this"},
            {"content-version.txt.patch-tmp", "and this"},
            // "x\n" sorts after "x/n.patch-tmp", and is written after it.
            {"x/n.patch-tmp", "written first"},
            {"x\\n", "written later"},
            // One folder on a drive that ignores case, but not by inode there.
            {"\u00c4/x", "upper"},
            {"\u00e4/x.patch-tmp", "lower"},
            archive()};
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, files};
        publish(spec);
        files[5].path = "x/n";
        for (const char* round : {"fresh", "n missing", "n edited", "as it is"}) {
            SCOPED_TRACE(round);
            if (round == std::string("n missing")) fs::remove(install / "n");
            if (round == std::string("n edited")) test::write_file(install / "n", "edited");
            const auto repair = launcher("--repair");
            ASSERT_EQ(repair.exit_code, 0) << repair.err;
            expect_exactly(files);
            if (round == std::string("as it is")) {
                EXPECT_TRUE(contains_line(repair.out, "0 files put right")) << repair.out;
            }
        }
    }

    // An update whose patch replaces "n" beside the base's "n.patch-tmp", by
    // itself and, with "n" edited, through the repair it falls back to.
    void an_update_keeps_release_files_named_like_temporaries(bool edited) {
        const std::vector<test::ReleaseFile> base = {{"n", "v1"},
                                                     {"n.patch-tmp", "a file of the game"},
                                                     {"content-version.txt.patch-tmp", "so is this"},
                                                     archive()};
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, base};
        publish(spec);
        const auto installed = launcher("--repair");
        ASSERT_EQ(installed.exit_code, 0) << installed.err;
        if (edited) test::write_file(install / "n", "edited");

        spec.patches = {test::PatchSpec{"p1", 1000, 1001, {test::changed_file("n", FileKind::Replaced, "v2", "v1")}}};
        publish(spec);
        const auto update = launcher("--update");
        ASSERT_EQ(update.exit_code, 0) << update.err;
        std::vector<test::ReleaseFile> now = base;
        now[0].content = "v2";
        expect_exactly(now);
        EXPECT_EQ(test::read_file(install / "content-version.txt"), "1001\r\np1\r\n");
        const auto check = launcher("--check");
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }

    void a_cut_off_update_leaves_nothing_for_good(bool letters_apart);
    void files_shaped_like_another_folders_temporaries_stay();
    void names_near_the_limit_install();
    void a_cut_off_update_never_blocks_a_later_patch(bool letters_apart);

    // A release path whose first folder is spelled `folder`, in a fresh
    // repair, a fresh update and a patch that adds it: refused before
    // anything changes when the drive takes it for the work folder
    // `work_folder`, else a game folder like any other.
    void a_work_folder_spelling(const std::string& folder, const std::string& work_folder, bool refused) {
        const std::string path = folder + "/notes.txt";
        const std::string message =
            fmt::format("{}: reaches the launcher's work folder {}, which it removes\n", path, work_folder);
        const std::vector<test::ReleaseFile> base = {{"a.txt", "a"}, archive()};
        for (const std::string mode : {"--repair", "--update"}) {
            SCOPED_TRACE(mode);
            fs::remove_all(install);
            fs::create_directories(install);
            std::vector<test::ReleaseFile> files = base;
            files.push_back({path, "notes"});
            test::ReleaseSpec spec;
            spec.base = test::BaseSpec{1000, files};
            publish(spec);
            const auto run = launcher(mode);
            if (refused) {
                EXPECT_EQ(run.exit_code, 1);
                EXPECT_EQ(run.err, message);
                EXPECT_TRUE(fs::is_empty(install));
            } else {
                ASSERT_EQ(run.exit_code, 0) << run.err;
                expect_exactly(files);
            }
        }

        SCOPED_TRACE("a patch that adds it");
        fs::remove_all(install);
        fs::create_directories(install);
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, base};
        publish(spec);
        ASSERT_EQ(launcher("--repair").exit_code, 0);
        spec.patches = {test::PatchSpec{"p1", 1000, 1001, {test::new_file(path, "notes")}}};
        publish(spec);
        for (const char* round : {"first", "second"}) {
            SCOPED_TRACE(round);
            const auto update = launcher("--update");
            if (refused) {
                EXPECT_EQ(update.exit_code, 1);
                EXPECT_EQ(update.err, message);
                expect_exactly(base);
                EXPECT_EQ(test::read_file(install / "content-version.txt"), "1000\r\nbase\r\n");
            } else {
                ASSERT_EQ(update.exit_code, 0) << update.err;
                std::vector<test::ReleaseFile> files = base;
                files.push_back({path, "notes"});
                expect_exactly(files);
            }
        }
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

TEST_F(ReleasePaths, ReleaseFilesNamedLikeTemporariesAreKept) { temporaries_keep_release_files(); }

TEST_F(ReleasePaths, AnUpdateKeepsReleaseFilesNamedLikeTemporaries) {
    an_update_keeps_release_files_named_like_temporaries(false);
}

TEST_F(ReleasePaths, AnUpdateFallingBackToARepairKeepsReleaseFilesNamedLikeTemporaries) {
    an_update_keeps_release_files_named_like_temporaries(true);
}

// A fresh install where a file is written after a file named like its
// temporary, through a folder link: "z/n" reaches "a/n", after "a/n.patch-tmp".
TEST_F(ReleasePaths, AWriteThroughAFolderLinkKeepsAFileNamedLikeItsTemporary) {
    publish(base_with({{"a/n.patch-tmp", "a file of the game"}, {"z/n", "n"}}));
    fs::create_directories(install / "a");
    fs::create_directory_symlink("a", install / "z");
    const auto update = launcher("--update");
    ASSERT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(test::read_file(install / "a/n.patch-tmp"), "a file of the game");
    EXPECT_EQ(test::read_file(install / "a/n"), "n");
    EXPECT_TRUE(contains_line(launcher("--repair").out, "0 files put right"));
}

// Here the system tells letter case apart: the exact names are refused, the
// others are game folders.
TEST_F(ReleasePaths, WorkFolderSpellings) {
    a_work_folder_spelling("patch-cache", "patch-cache", true);
    a_work_folder_spelling("patch-backup", "patch-backup", true);
    a_work_folder_spelling("Patch-Cache", "patch-cache", false);
    a_work_folder_spelling("Patch-Backup", "patch-backup", false);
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

// An update cut off just after it wrote "b/n.patch-tmp" whole, where the
// release holds that name in another folder (as a file or a folder) or, on a
// drive that tells letter case apart, beside it in other letters. Every run
// after it goes through, the first repair removes that temporary, and every
// file of the release stays.
void ReleasePaths::a_cut_off_update_leaves_nothing_for_good(bool letters_apart) {
    struct Case {
        const char* what;
        test::ReleaseFile elsewhere;
    };
    std::vector<Case> cases = {{"a file elsewhere", {"a/n.patch-tmp", "a file of the game"}},
                               {"a folder elsewhere", {"c/n.patch-tmp/readme.txt", "read me"}}};
    if (letters_apart) cases.push_back({"beside it in other letters", {"b/N.PATCH-TMP", "so is this"}});
    const std::string first = test::patterned_content(3 << 20, 1);
    const std::string second = test::patterned_content(3 << 20, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install);
        fs::remove_all(release);
        fs::create_directories(install);
        std::vector<test::ReleaseFile> files = {{"b/n", first}, c.elsewhere, archive()};
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, files};
        publish(spec);
        const auto installed = launcher("--repair");
        ASSERT_EQ(installed.exit_code, 0) << installed.err;

        spec.patches = {test::PatchSpec{"p1", 1000, 1001, {test::changed_file("b/n", FileKind::Replaced, second, first)}}};
        publish(spec);
        const auto killed = cut_off("--update", "b/n.patch-tmp");
        ASSERT_EQ(killed.exit_code, -1) << killed.err;
        ASSERT_EQ(test::read_file(install / "b/n.patch-tmp"), second) << "not cut off where the test means";

        files[0].content = second;
        for (const char* mode : {"--update", "--repair", "--repair"}) {
            SCOPED_TRACE(mode);
            const auto run = launcher(mode);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(temporaries_beside(files), std::vector<std::string>());
            expect_exactly(files);
        }
        EXPECT_TRUE(contains_line(launcher("--repair").out, "0 files put right"));
    }
}

// Files the user put in a folder of the release, named like the temporary of
// a file of another folder, or of the version file outside the install
// folder: no run of the launcher writes there, so a repair keeps them. A
// temporary that a run may have left beside them goes.
void ReleasePaths::files_shaped_like_another_folders_temporaries_stay() {
    const std::vector<test::ReleaseFile> files = {{"a/save.cfg", "settings"}, {"b/other.txt", "other"}, archive()};
    test::ReleaseSpec spec;
    spec.base = test::BaseSpec{1000, files};
    publish(spec);
    const auto installed = launcher("--repair");
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    const std::vector<test::ReleaseFile> users = {{"b/save.cfg.patch-tmp", "the user's"},
                                                  {"b/content-version.txt.patch-tmp", "the user's too"},
                                                  {"a/other.txt.patch-tmp", "and this"}};
    for (const test::ReleaseFile& file : users) test::write_file(install / file.path, file.content);
    for (const char* left : {"b/other.txt.patch-tmp", "a/save.cfg.patch-tmp-1", "content-version.txt.patch-tmp"})
        test::write_file(install / left, "left by a cut-off run");

    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        const auto repair = launcher("--repair");
        ASSERT_EQ(repair.exit_code, 0) << repair.err;
        EXPECT_TRUE(contains_line(repair.out, "0 files put right")) << repair.out;
        std::vector<test::ReleaseFile> all = files;
        all.insert(all.end(), users.begin(), users.end());
        expect_exactly(all);
    }
}

// Names of 240 to 255 bytes install, with a name the release holds where a
// write would go first; an update cut off while it writes one leaves a
// temporary that fits, which the next run removes.
void ReleasePaths::names_near_the_limit_install() {
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    const std::string near = repeated("\u00e4", 122) + "x";  // 245 bytes
    std::vector<test::ReleaseFile> files = {
        {near, "two bytes a letter"},
        {repeated("i", 122) + "x.patch-tmp", "taken for the first name a write of it would go through"},
        {repeated("y", 240), "240"},
        {repeated("z", 246), "246"},
        {"sub/" + repeated("\u00e9", 127) + "q", "255 bytes"},
        {"sub/" + repeated("w", 255), "255 too"},
        archive()};
    test::ReleaseSpec spec;
    spec.base = test::BaseSpec{1000, files};
    publish(spec);
    for (const char* round : {"fresh", "again"}) {
        SCOPED_TRACE(round);
        const auto repair = launcher("--repair");
        ASSERT_EQ(repair.exit_code, 0) << repair.err;
        expect_exactly(files);
    }

    spec.patches = {test::PatchSpec{
        "p1", 1000, 1001,
        {test::changed_file(files[5].path, FileKind::Replaced, "255, patched", files[5].content),
         test::changed_file(near, FileKind::Replaced, "patched", files[0].content)}}};
    publish(spec);
    const auto killed = cut_off("--update", ".patch-tmp");
    ASSERT_EQ(killed.exit_code, -1) << killed.err;
    ASSERT_EQ(temporaries_beside(files).size(), 1u) << "not cut off where the test means";
    files[5].content = "255, patched";
    files[0].content = "patched";
    for (const char* mode : {"--update", "--repair"}) {
        SCOPED_TRACE(mode);
        const auto run = launcher(mode);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(temporaries_beside(files), std::vector<std::string>());
        expect_exactly(files);
    }
}

// An update cut off while it writes a file whose folder a later patch of the
// chain turns into a file, or beside which it adds a folder named like that
// file's temporary, or beside the base's folder of that name that the user
// deleted: every later --update and --repair ends with exactly the release.
void ReleasePaths::a_cut_off_update_never_blocks_a_later_patch(bool letters_apart) {
    using test::changed_file;
    using test::new_file;
    using test::removed_file;
    struct Case {
        const char* what;
        std::vector<test::ReleaseFile> base;
        std::vector<std::vector<test::PatchEntrySpec>> patches;  // 1001, 1002, ...
        const char* cut_at;  // the temporary, or the folder
        std::vector<test::ReleaseFile> last;                     // the newest release, archive aside
        const char* deleted_by_the_user = nullptr;
        bool cut_after_mkdir = false;  // cut off just after it made that folder, which stays empty
    };
    std::vector<Case> cases = {
        {"a folder becomes a file",
         {{"t1/n", "v1"}},
         {{changed_file("t1/n", FileKind::Replaced, "v2", "v1")}, {removed_file("t1/n", "v2"), new_file("t1", "a file")}},
         "t1/n.patch-tmp",
         {{"t1", "a file"}}},
        {"a folder two deep becomes a file",
         {{"t1/s/n", "v1"}, {"t1/o", "o"}},
         {{changed_file("t1/s/n", FileKind::Merged, "v2", "v1")},
          {removed_file("t1/s/n", "v2"), new_file("t1/s", "a file")}},
         "t1/s/n.patch-tmp",
         {{"t1/s", "a file"}, {"t1/o", "o"}}},
        {"a folder becomes a file in other letters",
         {{"t1/n", "v1"}},
         {{changed_file("t1/n", FileKind::Replaced, "v2", "v1")}, {removed_file("T1/N", "v2"), new_file("T1", "a file")}},
         "t1/n.patch-tmp",
         {{"T1", "a file"}}},
        {"a folder two deep becomes a file, removed in other letters",
         {{"t2/s/n", "v1"}},
         {{changed_file("t2/s/n", FileKind::Replaced, "v2", "v1")},
          {removed_file("T2/S/N", "v2"), new_file("t2/s", "a file")}},
         "t2/s/n.patch-tmp",
         {{"t2/s", "a file"}}},
        {"a file becomes a folder",
         {{"t1", "v1"}},
         {{changed_file("t1", FileKind::Replaced, "v2", "v1")}, {removed_file("t1", "v2"), new_file("t1/n", "n")}},
         "t1.patch-tmp",
         {{"t1/n", "n"}}},
        {"a folder just made becomes a file",
         {{"a", "a"}},
         {{new_file("t1/s/n", "n")}, {removed_file("t1/s/n", "n"), new_file("t1", "a file")}},
         "t1/s",
         {{"a", "a"}, {"t1", "a file"}},
         nullptr,
         true},
        {"the folder becomes a file two patches later",
         {{"t1/n", "v1"}},
         {{changed_file("t1/n", FileKind::Replaced, "v2", "v1")},
          {new_file("z", "z")},
          {removed_file("t1/n", "v2"), new_file("t1", "a file")}},
         "t1/n.patch-tmp",
         {{"t1", "a file"}, {"z", "z"}}},
        {"a later patch adds a folder named like the temporary",
         {{"b/n", "v1"}},
         {{changed_file("b/n", FileKind::Replaced, "v2", "v1")}, {new_file("b/n.patch-tmp/x", "x")}},
         "b/n.patch-tmp-1",
         {{"b/n", "v2"}, {"b/n.patch-tmp/x", "x"}}},
        {"the base's folder named like the temporary, deleted",
         {{"b/n", "v1"}, {"b/n.patch-tmp/x", "x"}},
         {{changed_file("b/n", FileKind::Replaced, "v2", "v1")}},
         "b/n.patch-tmp",
         {{"b/n", "v2"}, {"b/n.patch-tmp/x", "x"}},
         "b/n.patch-tmp"}};
    if (letters_apart) {
        cases.push_back({"a later patch adds that folder in other letters",
                         {{"b/n", "v1"}},
                         {{changed_file("b/n", FileKind::Replaced, "v2", "v1")}, {new_file("b/N.PATCH-TMP/x", "x")}},
                         "b/n.patch-tmp-1",
                         {{"b/n", "v2"}, {"b/N.PATCH-TMP/x", "x"}}});
        cases.push_back({"the base's folder in other letters, deleted",
                         {{"b/n", "v1"}, {"b/N.PATCH-TMP/x", "x"}},
                         {{changed_file("b/n", FileKind::Replaced, "v2", "v1")}},
                         "b/n.patch-tmp",
                         {{"b/n", "v2"}, {"b/N.PATCH-TMP/x", "x"}},
                         "b/N.PATCH-TMP"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install);
        fs::remove_all(release);
        fs::create_directories(install);
        std::vector<test::ReleaseFile> base = c.base;
        base.push_back(archive());
        test::ReleaseSpec spec;
        spec.base = test::BaseSpec{1000, base};
        publish(spec);
        const auto installed = launcher("--repair");
        ASSERT_EQ(installed.exit_code, 0) << installed.err;
        if (c.deleted_by_the_user) fs::remove_all(install / c.deleted_by_the_user);

        for (std::uint32_t i = 0; i < c.patches.size(); ++i)
            spec.patches.push_back(test::PatchSpec{fmt::format("p{}", 1001 + i), 1000 + i, 1001 + i, c.patches[i]});
        publish(spec);
        const auto killed = cut_off("--update", c.cut_at,
                                    c.cut_after_mkdir ? "MB_KILL_AFTER_MKDIR_OF" : "MB_KILL_BEFORE_RENAME_OF");
        ASSERT_EQ(killed.exit_code, -1) << "not cut off where the test means: " << killed.err;
        if (c.cut_after_mkdir) ASSERT_TRUE(fs::is_empty(install / c.cut_at));
        else ASSERT_TRUE(fs::is_regular_file(install / c.cut_at));

        std::vector<test::ReleaseFile> last = c.last;
        last.push_back(archive());
        for (const char* mode : {"--update", "--repair", "--update"}) {
            SCOPED_TRACE(mode);
            const auto run = launcher(mode);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            expect_exactly(last);
            EXPECT_FALSE(fs::exists(install / "patch-backup"));
        }
        EXPECT_TRUE(contains_line(launcher("--repair").out, "0 files put right"));
    }
}

TEST_F(ReleasePaths, ACutOffUpdateLeavesNoTemporaryForGood) { a_cut_off_update_leaves_nothing_for_good(true); }

TEST_F(ReleasePaths, FilesShapedLikeAnotherFoldersTemporariesStay) {
    files_shaped_like_another_folders_temporaries_stay();
}

TEST_F(ReleasePaths, NamesNearTheLimitInstall) { names_near_the_limit_install(); }

TEST_F(ReleasePaths, ACutOffUpdateNeverBlocksALaterPatch) { a_cut_off_update_never_blocks_a_later_patch(true); }

// The same runs on a drive mounted for the test.
class ReleasePathsOnMountedDrive : public ReleasePaths {
protected:
    virtual DriveKind kind() const = 0;

    void SetUp() override {
        ReleasePaths::SetUp();
        if (IsSkipped()) return;
        if (const auto reason = MountedDrive::cannot_make(kind())) GTEST_SKIP() << *reason;
        drive_.emplace(kind(), scratch.path());
        if (!drive_->failure().empty())
            GTEST_SKIP() << "no " << drive_kind_name(kind()) << " drive: " << drive_->failure();
        install = drive_->root() / "game";
        fs::create_directories(install);
    }
    void TearDown() override { drive_.reset(); }

    std::optional<MountedDrive> drive_;
};

// Names compared without regard to letter case, and no hard links, as on a
// game drive.
class ReleasePathsOnExfat : public ReleasePathsOnMountedDrive {
protected:
    DriveKind kind() const override { return DriveKind::Exfat; }
};

// Drives that tell letter case apart and take names of 255 bytes, as ext4.
class ReleasePathsOnDrive : public ReleasePathsOnMountedDrive, public testing::WithParamInterface<DriveKind> {
protected:
    DriveKind kind() const override { return GetParam(); }
};

TEST_P(ReleasePathsOnDrive, ACutOffUpdateLeavesNoTemporaryForGood) { a_cut_off_update_leaves_nothing_for_good(true); }

TEST_P(ReleasePathsOnDrive, FilesShapedLikeAnotherFoldersTemporariesStay) {
    files_shaped_like_another_folders_temporaries_stay();
}

TEST_P(ReleasePathsOnDrive, NamesNearTheLimitInstall) { names_near_the_limit_install(); }

TEST_P(ReleasePathsOnDrive, ACutOffUpdateNeverBlocksALaterPatch) { a_cut_off_update_never_blocks_a_later_patch(true); }

INSTANTIATE_TEST_SUITE_P(FileSystems, ReleasePathsOnDrive,
                         testing::Values(DriveKind::Btrfs, DriveKind::Xfs, DriveKind::Tmpfs, DriveKind::Overlay),
                         [](const testing::TestParamInfo<DriveKind>& info) {
                             return std::string(drive_kind_name(info.param));
                         });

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

// exFAT takes the spellings of the work folders for the work folders: the
// same refusal as for the exact names on a drive that tells case apart.
TEST_F(ReleasePathsOnExfat, WorkFolderSpellingsAreRefused) {
    a_work_folder_spelling("Patch-Cache", "patch-cache", true);
    a_work_folder_spelling("Patch-Backup", "patch-backup", true);
}

TEST_F(ReleasePathsOnExfat, ReleaseFilesNamedLikeTemporariesAreKept) { temporaries_keep_release_files(); }

// "Ä" and "ä" are one folder here, by two inode numbers: the clean-up of
// temporaries keeps the release's "ä/x.patch-tmp" beside its "Ä/x" when a
// repair finds "Ä/x" right and writes nothing.
TEST_F(ReleasePathsOnExfat, TheCleanUpKeepsAFileBesideItsNameInOtherLettersBeyondAscii) {
    const std::vector<test::ReleaseFile> files = {{"\u00c4/x", "x"}, {"\u00e4/x.patch-tmp", "a file of the game"}, archive()};
    test::ReleaseSpec spec;
    spec.base = test::BaseSpec{1000, files};
    publish(spec);
    for (const char* round : {"first", "second", "third"}) {
        SCOPED_TRACE(round);
        const auto repair = launcher("--repair");
        ASSERT_EQ(repair.exit_code, 0) << repair.err;
        expect_exactly(files);
    }
    EXPECT_TRUE(contains_line(launcher("--repair").out, "0 files put right"));
}

TEST_F(ReleasePathsOnExfat, AnUpdateKeepsReleaseFilesNamedLikeTemporaries) {
    an_update_keeps_release_files_named_like_temporaries(false);
    fs::remove_all(install);
    fs::create_directories(install);
    an_update_keeps_release_files_named_like_temporaries(true);
}

// One file in any letters here: the update passes over "b/N.PATCH-TMP".
TEST_F(ReleasePathsOnExfat, ACutOffUpdateLeavesNoTemporaryForGood) { a_cut_off_update_leaves_nothing_for_good(false); }

TEST_F(ReleasePathsOnExfat, FilesShapedLikeAnotherFoldersTemporariesStay) {
    files_shaped_like_another_folders_temporaries_stay();
}

TEST_F(ReleasePathsOnExfat, NamesNearTheLimitInstall) { names_near_the_limit_install(); }

TEST_F(ReleasePathsOnExfat, ACutOffUpdateNeverBlocksALaterPatch) { a_cut_off_update_never_blocks_a_later_patch(false); }

}  // namespace
}  // namespace mb::e2e
