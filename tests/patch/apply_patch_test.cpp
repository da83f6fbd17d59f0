/*
 * Checks apply_patch and write_patch_backup against real folders. PatchFixture builds an install,
 * stores each new content in the patch cache as fetch_packs would, and makes manifest entries from
 * plain strings. snapshot and PatchFixture::files read the whole tree back, so a test can compare
 * it before and after. The cases cover every entry kind and the backup kept under
 * patch-backup/<version>, a failing last entry that must leave the install as it was, version and
 * leftover-backup refusals, letter case, archive members, links in the backup, and files changed
 * between check and backup. A last test forks children, kills apply_patch at timed points and
 * judges what each run leaves.
 */
#include "brondal-patch/apply_patch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brondal-patch/patch_backup.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/patch_plan.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "tests/support/planted_link.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/support/wdf_writer.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using ::testing::HasSubstr;

// Every file and folder below `root`, files with their content (large ones
// by their size only).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to root; folders map to "<folder>".
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(item.path(), root).string();
        if (item.is_directory()) tree[relative] = "<folder>";
        else if (item.file_size() > (1 << 20)) tree[relative] = "<" + std::to_string(item.file_size()) + " bytes>";
        else tree[relative] = test::read_file(item.path());
    }
    return tree;
}

std::string version_file(std::uint32_t version, std::string_view id) {
    // version_file(1021, "p1021") gives "1021\r\np1021\r\n".
    return std::to_string(version) + "\r\n" + std::string(id) + "\r\n";
}

// An install with its patch cache, and the manifest entries that go with it.
class PatchFixture {
public:
    explicit PatchFixture(fs::path install_folder) : install(std::move(install_folder)) {
        fs::create_directories(install);
        context.install_folder = install;
        // The release source names a folder the fixture never makes; these tests give apply_patch
        // its content through the cache instead.
        context.release_source = ReleaseSource{location::Folder{install / "no-release"}};
        context.control = std::make_shared<TransferControl>();
    }

    fs::path install;
    JobContext context;

    void put(std::string_view relative, std::string_view content) const {
        test::write_file(install / relative, content);
    }
    void set_version(std::uint32_t version) const { put("content-version.txt", version_file(version, "before")); }

    // As fetch_packs leaves it: the new content in the patch cache.
    void cache(std::string_view content) const {
        // The cache holds the content compressed as a zstd frame, filed under its SHA-256 and its
        // uncompressed size.
        const std::string frame = test::zstd_frame(content);
        auto stored = cache_store(install, test::sha256_of(content), content.size(), as_bytes(frame));
        // A failed store throws with the error's text, stopping the test during its setup.
        if (!stored) throw std::runtime_error(display_patch_error(stored.error()));
    }

    // A New, Merged or Replaced entry, its content already cached.
    FileEntry change(std::string path, FileKind kind, std::string_view content,
                     std::optional<std::string_view> base = std::nullopt, bool cached = true) const {
        // Passing cached as false leaves the content out of the cache, for cases where reading the
        // entry must fail.
        if (cached) cache(content);
        FileEntry entry;
        entry.path = std::move(path);
        entry.kind = kind;
        entry.bytes = content.size();
        entry.sha256 = test::sha256_of(content);
        // Without a base the entry has no base digest, as for the Merged entry in one failing
        // case.
        if (base) entry.base_sha256 = test::sha256_of(*base);
        return entry;
    }

    static FileEntry removal(std::string path, std::optional<std::string_view> base) {
        FileEntry entry;
        entry.path = std::move(path);
        entry.kind = FileKind::Removed;
        // A removal's own digest is that of empty content; only base_sha256 identifies the file to
        // remove.
        entry.sha256 = test::sha256_of("");
        if (base) entry.base_sha256 = test::sha256_of(*base);
        return entry;
    }

    static Patch patch(std::vector<FileEntry> entries, std::uint32_t base = 1020, std::uint32_t version = 1021) {
        // The id is "p" plus the version, so the defaults give p1021 over 1020.
        return Patch{"p" + std::to_string(version), ContentVersion{version}, ContentVersion{base}, std::move(entries)};
    }

    Result<void> apply(const Patch& patch) const { return apply_patch(patch, install, context); }

    // The install without its patch cache.
    std::map<std::string, std::string> files() const {
        auto tree = snapshot(install);
        // The cache is left out because its layout is not part of what the tests expect.
        std::erase_if(tree, [](const auto& item) { return item.first.starts_with("patch-cache"); });
        return tree;
    }
};

std::string error_text(const Result<void>& result) {
    return result ? std::string("(success)") : display_patch_error(result.error());
}

class ApplyPatchTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // scratch is declared before fx, so its folder exists when fx makes its install inside it.
    PatchFixture fx{scratch / "install"};
    std::string install_text() const { return fx.install.string(); }
};

TEST_F(ApplyPatchTest, AppliesEveryKindAndKeepsABackupOfWhatItChanges) {
    fx.set_version(1020);
    // The manifest below spells Data/Map.dat differently.
    fx.put("Data/Map.dat", "old map");
    fx.put("keep.txt", "old keep");
    fx.put("ini/sub/old.ini", "old ini");
    fx.put("ini-other/stays.txt", "untouched");

    const Patch patch = PatchFixture::patch({
        fx.change("new/dir/file.txt", FileKind::New, "brand new"),
        fx.change("data\\map.dat", FileKind::Replaced, "new map", "old map"),
        fx.change("keep.txt", FileKind::Merged, "merged keep", "old keep"),
        PatchFixture::removal("ini/sub/old.ini", "old ini"),
    });
    // The message, with its second apply, is built only when the assertion fails.
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));

    // The install keeps its own spelling Data/Map.dat, while the backup uses the manifest's
    // data/map.dat, and created.txt lists the new file. ini and ini/sub are gone once old.ini
    // goes, while ini-other, sharing the prefix, is untouched.
    const std::map<std::string, std::string> expected = {
        {"content-version.txt", version_file(1021, "p1021")},
        {"Data", "<folder>"},
        {"Data/Map.dat", "new map"},
        {"keep.txt", "merged keep"},
        {"ini-other", "<folder>"},
        {"ini-other/stays.txt", "untouched"},
        {"new", "<folder>"},
        {"new/dir", "<folder>"},
        {"new/dir/file.txt", "brand new"},
        {"patch-backup", "<folder>"},
        {"patch-backup/1021", "<folder>"},
        {"patch-backup/1021/content-version.txt", version_file(1020, "before")},
        {"patch-backup/1021/created.txt", "new/dir/file.txt\n"},
        {"patch-backup/1021/data", "<folder>"},
        {"patch-backup/1021/data/map.dat", "old map"},
        {"patch-backup/1021/keep.txt", "old keep"},
        {"patch-backup/1021/ini", "<folder>"},
        {"patch-backup/1021/ini/sub", "<folder>"},
        {"patch-backup/1021/ini/sub/old.ini", "old ini"},
    };
    EXPECT_EQ(fx.files(), expected);
}

TEST(PatchBackupTest, LinksAtBackupNamesAreReplacedNotWrittenThrough) {
    // Each name is one the backup writes: a saved file, the created list and the version file.
    for (const char* name : {"sub/a.txt", "created.txt", "content-version.txt"}) {
        SCOPED_TRACE(name);
        ScratchFolder install;
        test::write_file(install / "content-version.txt", version_file(1020, "before"));
        const fs::path backup = install / "patch-backup/1021";
        // A link stands at the name the backup is about to write.
        const test::PlantedLink planted(backup / name);
        const fs::path installed = install / "sub/a.txt";
        test::write_file(installed, "old");
        FileEntry removed;
        removed.path = "sub\\a.txt";
        removed.base_sha256 = test::sha256_of("old");
        PatchPlan plan;
        plan.removals.push_back(
            PlannedRemoval{installed, &removed, CheckedFile{installed, *platform::identity_not_following_links(installed)}});

        const auto saved = write_patch_backup(plan, install.path(), backup);
        ASSERT_TRUE(saved) << error_text(saved);
        // Nothing the link pointed at was changed, and the name now holds a plain file.
        EXPECT_EQ(planted.victim_changes(), "");
        EXPECT_TRUE(test::is_plain_file(backup / name));
        EXPECT_EQ(test::read_file(backup / "sub/a.txt"), "old");
        EXPECT_EQ(test::read_file(backup / "created.txt"), "");
        EXPECT_EQ(test::read_file(backup / "content-version.txt"), version_file(1020, "before"));
    }
}

TEST_F(ApplyPatchTest, BackupHoldsCreatedListOnlyWhenNothingIsReplaced) {
    // The install has no version file, which stands for 1000.
    const Patch patch = PatchFixture::patch({fx.change("a.txt", FileKind::New, "a")}, 1000, 1001);
    ASSERT_TRUE(fx.apply(patch));
    // No version file before: nothing to copy; the list ends with a line feed.
    EXPECT_EQ(snapshot(fx.install / "patch-backup/1001"),
              (std::map<std::string, std::string>{{"created.txt", "a.txt\n"}}));
    EXPECT_EQ(test::read_file(fx.install / "content-version.txt"), version_file(1001, "p1001"));

    const Patch empty = PatchFixture::patch({}, 1001, 1002);
    ASSERT_TRUE(fx.apply(empty));
    // An empty patch still writes created.txt, left empty.
    EXPECT_EQ(test::read_file(fx.install / "patch-backup/1002/created.txt"), "");
}

// Each case ends a manifest whose earlier entries are all fine; the install
// must come out of it exactly as it went in, without a backup folder.
TEST_F(ApplyPatchTest, FailingLastEntryChangesNothing) {
    struct Case {
        const char* what;
        std::function<FileEntry(PatchFixture&)> last;
        std::function<std::string(const PatchFixture&)> message;
    };
    const auto in = [](const PatchFixture& f, const std::string& rest) { return f.install.string() + rest; };
    const std::string long_path = std::string(250, 'd') + "/x.dat";  // 256 characters
    const std::string too_long = std::string(251, 'd') + "/x.dat";   // 257 characters
    // Each case's message is built from the case's own install, since every case runs in a folder
    // of its own.
    const Case cases[] = {
        {"base digest differs",
         [](PatchFixture& f) { return f.change("keep.txt", FileKind::Replaced, "new", "something else"); },
         [&](const PatchFixture& f) { return in(f, ": keep.txt is not the file the patch was built from"); }},
        {"no base digest", [](PatchFixture& f) { return f.change("keep.txt", FileKind::Merged, "new"); },
         [&](const PatchFixture& f) { return in(f, ": keep.txt is not the file the patch was built from"); }},
        {"removed file differs", [](PatchFixture&) { return PatchFixture::removal("keep.txt", "other"); },
         [&](const PatchFixture& f) { return in(f, ": keep.txt is not the file the patch was built from"); }},
        {"replaced file missing",
         [](PatchFixture& f) { return f.change("missing.txt", FileKind::Replaced, "new", "old"); },
         [&](const PatchFixture& f) { return in(f, ": the install lacks missing.txt"); }},
        {"removed file only in an archive",
         [](PatchFixture&) { return PatchFixture::removal("packed/only.dat", "packed member"); },
         [&](const PatchFixture& f) { return in(f, ": the install lacks packed/only.dat"); }},
        {"new file over other loose bytes", [](PatchFixture& f) { return f.change("KEEP.TXT", FileKind::New, "new"); },
         [&](const PatchFixture& f) {
             // keep.txt already exists and names match without case, so KEEP.TXT would write over
             // other bytes.
             return in(f, ": the install has another KEEP.TXT; refusing to replace it");
         }},
        {"new file over another q7.wdf member",
         [](PatchFixture& f) { return f.change("q7/member.dat", FileKind::New, "new"); },
         [&](const PatchFixture& f) {
             // The member sits in Q7.WDF, whose name matches q7.wdf in any case; a New entry may
             // not shadow it.
             return in(f, ": the install has another q7/member.dat; refusing to replace it");
         }},
        {"member missing from the cache",
         [](PatchFixture& f) { return f.change("fresh.txt", FileKind::New, "never fetched", std::nullopt, false); },
         [](const PatchFixture& f) {
             // The cache file is looked up by the content's SHA-256; with nothing stored, opening
             // it fails with ENOENT.
             return (f.install / "patch-cache" / test::sha256_of("never fetched")).string() +
                    ": No such file or directory (os error 2)";
         }},
        {"path with ..", [](PatchFixture& f) { return f.change("a/../b", FileKind::New, "x"); },
         [](const PatchFixture&) { return std::string("a/../b: invalid virtual path: a/../b"); }},
        {"path too long for the archives",
         [&](PatchFixture& f) { return f.change(too_long, FileKind::New, "x"); },
         [&](const PatchFixture&) {
             // The same folder name, 251 characters plus "/x.dat", is one past the 256 that
             // long_path reaches.
             return too_long + ": invalid WDF virtual path: encoded paths must be no longer than 256 bytes";
         }},
        {"loose file over 128 MiB",
         [](PatchFixture& f) {
             test::write_file(f.install / "big.dat", "");
             // 134,217,729 bytes is 128 MiB (134,217,728) plus one.
             fs::resize_file(f.install / "big.dat", 134'217'729);  // sparse
             // The error is about the size, not the digest, so the base given here plays no part.
             return f.change("big.dat", FileKind::Replaced, "small", "whatever");
         },
         [](const PatchFixture&) { return std::string("big.dat exceeds 128 MiB"); }},
        {"folder where an archive member becomes a loose file",
         [](PatchFixture& f) {
             // A folder stands under the archive member's path, so the loose file cannot be
             // written there.
             fs::create_directories(f.install / "packed/only.dat/inside");
             return f.change("packed/only.dat", FileKind::Replaced, "loose now", "packed member");
         },
         [&](const PatchFixture& f) { return in(f, "/packed/only.dat: Is a directory (os error 21)"); }},
        {"new file where a folder stands",
         [](PatchFixture& f) {
             fs::create_directory(f.install / "taken");
             // A plain folder stands where a New entry wants a file.
             return f.change("taken", FileKind::New, "a file");
         },
         [&](const PatchFixture& f) { return in(f, "/taken: Is a directory (os error 21)"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own install: case0, case1 and so on.
        PatchFixture f(scratch / ("case" + std::to_string(n++)));
        f.set_version(1020);
        f.put("keep.txt", "old keep");
        f.put("old.txt", "to remove");
        // data.wdf holds packed/only.dat, and Q7.WDF, in capitals, holds q7/member.dat.
        test::WdfWriter().add("packed/only.dat", "packed member").write(f.install / "data.wdf");
        test::WdfWriter().add("q7/member.dat", "packed other").write(f.install / "Q7.WDF");
        // Three entries that would apply on their own, including a path at the 256-character
        // limit. A later failure must leave these unapplied too.
        std::vector<FileEntry> entries = {
            f.change("added/one.txt", FileKind::New, "one"),
            f.change(long_path, FileKind::New, "at the limit"),
            PatchFixture::removal("old.txt", "to remove"),
        };
        entries.push_back(c.last(f));
        // Taken after last(f), since some cases write into the install themselves.
        const auto before = f.files();

        const auto result = f.apply(PatchFixture::patch(entries));
        EXPECT_EQ(error_text(result), c.message(f));
        // files() includes patch-backup, so equality also means no backup folder was made.
        EXPECT_EQ(f.files(), before);
    }
}

TEST_F(ApplyPatchTest, InstallAtAnotherVersionIsRefused) {
    fx.set_version(1019);
    // The patch wants 1020 and the install says 1019.
    const auto result = fx.apply(PatchFixture::patch({fx.change("a.txt", FileKind::New, "a")}));
    EXPECT_EQ(error_text(result), install_text() + " is content version 1019; p1021 applies over 1020");

    // No version file stands for 1000.
    fs::remove(fx.install / "content-version.txt");
    // Without the version file the install counts as 1000, which is still refused.
    EXPECT_EQ(error_text(fx.apply(PatchFixture::patch({}))),
              install_text() + " is content version 1000; p1021 applies over 1020");
    EXPECT_FALSE(fs::exists(fx.install / "patch-backup"));
}

TEST_F(ApplyPatchTest, LeftoverBackupFolderStopsThePatchBeforeAnyEntryIsRead) {
    // Both the folder named by the version and the one legacy_backup_name gives block the patch.
    for (const std::string name : {"1021", "v10.21"}) {
        SCOPED_TRACE(name);
        PatchFixture f(scratch / name);
        f.set_version(1020);
        fs::create_directories(f.install / "patch-backup" / name);
        // Reading this entry would fail differently: its member was never fetched.
        const Patch patch = PatchFixture::patch({f.change("x.txt", FileKind::New, "x", std::nullopt, false)});
        // The message names the existing folder, not the missing cache member, so this check comes
        // before any entry is read.
        EXPECT_EQ(error_text(f.apply(patch)),
                  (f.install / "patch-backup" / name).string() + " exists: roll back or remove it first");
    }
}

TEST_F(ApplyPatchTest, LegacyBackupNames) {
    // The part after v10 is the version minus 1000, left out when zero: 1005 gives v10.5, 2000
    // gives v10.1000.
    EXPECT_EQ(legacy_backup_name(ContentVersion{1000}), "v10");
    EXPECT_EQ(legacy_backup_name(ContentVersion{1005}), "v10.5");
    EXPECT_EQ(legacy_backup_name(ContentVersion{1021}), "v10.21");
    EXPECT_EQ(legacy_backup_name(ContentVersion{2000}), "v10.1000");
}

TEST_F(ApplyPatchTest, NewFileAlreadyPresentWithTheSameBytesIsSkipped) {
    fx.set_version(1020);
    // The texture is only an archive member; the readme is a loose file in another letter case.
    test::WdfWriter().add("textures/a.dds", "same texture").write(fx.install / "data.wdf");
    fx.put("Docs/Read.me", "same text");

    const Patch patch = PatchFixture::patch({
        fx.change("Textures\\A.dds", FileKind::New, "same texture"),
        fx.change("docs/read.me", FileKind::New, "same text"),
    });
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));

    // No textures folder was made in either spelling, so nothing was written for the matching
    // member.
    EXPECT_FALSE(fs::exists(fx.install / "Textures"));
    EXPECT_FALSE(fs::exists(fx.install / "textures"));
    // created.txt is empty: a skipped New entry is not recorded as created.
    EXPECT_EQ(snapshot(fx.install / "patch-backup/1021"),
              (std::map<std::string, std::string>{{"content-version.txt", version_file(1020, "before")},
                                                  {"created.txt", ""}}));
}

// Names on this file system match with case: a folder that an earlier entry
// creates is reused by later entries that spell it otherwise, and an existing
// folder is written into in its own spelling.
TEST_F(ApplyPatchTest, FoldersAreSharedByEntriesInAnyLetterCase) {
    fx.set_version(1020);
    fx.put("Music/old.ogg", "old");

    const Patch patch = PatchFixture::patch({
        fx.change("Sounds\\x.wav", FileKind::New, "x"),
        fx.change("sounds/y.wav", FileKind::New, "y"),
        fx.change("SOUNDS/Deep/z.wav", FileKind::New, "z"),
        fx.change("sounds/deep/./w.wav", FileKind::New, "w"),
        fx.change("music/new.ogg", FileKind::New, "new"),
    });
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));

    // The backup is dropped here; created.txt is checked on its own below.
    auto files = fx.files();
    std::erase_if(files, [](const auto& item) { return item.first.starts_with("patch-backup"); });
    // Sounds takes the first entry's spelling and every later spelling reuses it. ./ adds no
    // level, and music/new.ogg lands in the existing Music.
    const std::map<std::string, std::string> expected = {
        {"content-version.txt", version_file(1021, "p1021")},
        {"Music", "<folder>"},
        {"Music/old.ogg", "old"},
        {"Music/new.ogg", "new"},
        {"Sounds", "<folder>"},
        {"Sounds/x.wav", "x"},
        {"Sounds/y.wav", "y"},
        {"Sounds/Deep", "<folder>"},
        {"Sounds/Deep/z.wav", "z"},
        {"Sounds/Deep/w.wav", "w"},
    };
    EXPECT_EQ(files, expected);
    // created.txt keeps each entry's path exactly as the manifest spells it, one per line.
    EXPECT_EQ(test::read_file(fx.install / "patch-backup/1021/created.txt"),
              "Sounds\\x.wav\nsounds/y.wav\nSOUNDS/Deep/z.wav\nsounds/deep/./w.wav\nmusic/new.ogg\n");
}

TEST_F(ApplyPatchTest, ReplacedArchiveMemberBecomesALooseFile) {
    fx.set_version(1020);
    test::WdfWriter().add("data/b.dat", "packed old").write(fx.install / "data.wdf");
    // The same path in q7.wdf is not consulted: data.wdf answers first.
    test::WdfWriter().add("data/b.dat", "q7 copy").write(fx.install / "q7.wdf");

    const Patch patch = PatchFixture::patch({fx.change("Data/B.dat", FileKind::Replaced, "loose new", "packed old")});
    // The member now exists as a loose file, in the manifest's spelling.
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));

    EXPECT_EQ(test::read_file(fx.install / "Data/B.dat"), "loose new");
    EXPECT_EQ(snapshot(fx.install / "patch-backup/1021"),
              (std::map<std::string, std::string>{{"content-version.txt", version_file(1020, "before")},
                                                  {"created.txt", "Data/B.dat\n"}}));
}

TEST_F(ApplyPatchTest, AppliedPatchIsConfirmedFromLooseFilesWithoutWriting) {
    // The install claims 1021, the version this patch makes.
    fx.put("content-version.txt", version_file(1021, "p1021"));
    fx.put("a.txt", "new a");
    test::WdfWriter().add("packed.dat", "packed").write(fx.install / "data.wdf");
    const auto before = fx.files();

    const Patch applied = PatchFixture::patch({
        fx.change("A.TXT", FileKind::Replaced, "new a", "old a"),
        PatchFixture::removal("gone.txt", "whatever"),
    });
    // a.txt already holds the new content and gone.txt is absent, so the patch is confirmed as
    // applied. Nothing is written, not even a backup.
    EXPECT_TRUE(fx.apply(applied)) << error_text(fx.apply(applied));
    EXPECT_EQ(fx.files(), before);

    struct Case {
        const char* what;
        FileEntry entry;
        std::string path;
    };
    // Each case names a path whose state does not match the patch's result.
    const Case differing[] = {
        {"content differs", fx.change("a.txt", FileKind::New, "other a"), "a.txt"},
        {"only an archive member", fx.change("packed.dat", FileKind::New, "packed"), "packed.dat"},
        {"removed file present", PatchFixture::removal("a.txt", "new a"), "a.txt"},
    };
    for (const Case& c : differing) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_text(fx.apply(PatchFixture::patch({c.entry}))),
                  install_text() + " is at 1021 but " + c.path + " differs; roll back and reapply");
    }
    // None of the refusals wrote anything.
    EXPECT_EQ(fx.files(), before);
}

TEST_F(ApplyPatchTest, FileThatCannotBeReplacedStopsThePatchBeforeAnyChange) {
    // Others get access to the scratch and install folders, so the unprivileged run can reach
    // them.
    scratch.open_to_others();
    fs::permissions(fx.install, fs::perms::all);
    fx.set_version(1020);
    fx.put("free.txt", "old free");
    fx.put("locked/held.txt", "old held");
    // locked keeps read and search rights but not write, so held.txt can be read and hashed but
    // not replaced.
    fs::permissions(fx.install / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    const Patch patch = PatchFixture::patch({
        fx.change("free.txt", FileKind::Replaced, "new free", "old free"),
        fx.change("locked/held.txt", FileKind::Replaced, "new held", "old held"),
    });
    const auto before = fx.files();

    // Run without privileges, since a privileged process would pass the permission check.
    const std::string text = test::run_unprivileged([&] { return error_text(fx.apply(patch)); });
    EXPECT_EQ(text, (fx.install / "locked/held.txt").string() +
                        " cannot be replaced (is a client running?): Permission denied (os error 13)");
    // Neither file changed: free.txt comes first in the manifest, yet it was not replaced either.
    EXPECT_EQ(fx.files(), before);
}

TEST_F(ApplyPatchTest, RemovingTheLastFilesPrunesTheirFoldersUpToTheInstall) {
    fx.set_version(1020);
    fx.put("a/b/c/last.dat", "last");
    fx.put("a/other.dat", "stays");
    fx.put("x/y/only.dat", "only");
    const Patch patch = PatchFixture::patch({
        PatchFixture::removal("A/B/C/LAST.DAT", "last"),
        PatchFixture::removal("x\\y\\only.dat", "only"),
    });
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));

    // a stays for other.dat, a/b and a/b/c go, x and x/y go entirely, and the install folder
    // itself is kept.
    EXPECT_TRUE(fs::exists(fx.install / "a/other.dat"));
    EXPECT_FALSE(fs::exists(fx.install / "a/b"));
    EXPECT_FALSE(fs::exists(fx.install / "x"));
    EXPECT_TRUE(fs::is_directory(fx.install));
    // The backup keeps the manifest's spelling A/B/C/LAST.DAT.
    EXPECT_EQ(test::read_file(fx.install / "patch-backup/1021/A/B/C/LAST.DAT"), "last");
    EXPECT_EQ(test::read_file(fx.install / "patch-backup/1021/x/y/only.dat"), "only");
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    // lstat describes a link itself, not what it points to.
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st;
}

bool same_file(const fs::path& a, const fs::path& b) {
    const struct stat x = status_of(a), y = status_of(b);
    // The same device and inode mean the same file, reached by two names.
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST_F(ApplyPatchTest, BackupOfALooseFileStillAsCheckedIsThatVeryFile) {
    fx.set_version(1020);
    fx.put("Data/Map.dat", "old map");
    fx.put("gone.txt", "old gone");
    // Inode numbers taken before the patch.
    const ino_t map_before = status_of(fx.install / "Data/Map.dat").st_ino;
    const ino_t gone_before = status_of(fx.install / "gone.txt").st_ino;
    const Patch patch = PatchFixture::patch({
        fx.change("data\\map.dat", FileKind::Replaced, "new map", "old map"),
        PatchFixture::removal("gone.txt", "old gone"),
    });
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));

    // No bytes written: the backup names are the old files themselves, which
    // the rename and the removal left to them alone.
    const fs::path backup = fx.install / "patch-backup/1021";
    // Both backup names hold the original inodes.
    EXPECT_EQ(status_of(backup / "data/map.dat").st_ino, map_before);
    EXPECT_EQ(status_of(backup / "gone.txt").st_ino, gone_before);
    // A link count of 1 shows that the install's Data/Map.dat is a new file and only the backup
    // still names the old one.
    EXPECT_EQ(status_of(backup / "data/map.dat").st_nlink, 1u);
    EXPECT_EQ(test::read_file(backup / "data/map.dat"), "old map");
    EXPECT_EQ(test::read_file(fx.install / "Data/Map.dat"), "new map");
}

// Between the checks and the backup another program changes the file. The
// backup must hold the bytes the checks hashed, never a link to other bytes.
TEST_F(ApplyPatchTest, AFileChangedAfterItsCheckIsNeverLinkedIntoTheBackup) {
    // A write stamps the file with the time of day; a test may be faster
    // than the clock's step, so it moves the time on as a later write would.
    const auto written_later = [](const fs::path& file) {
        // The modification time moves on by 10 s while the access time stays.
        const struct stat before = status_of(file);
        const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, before.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool still_old_bytes;  // the file still hashes to base_sha256
    };
    const std::vector<Case> cases = {
        {"touched", written_later, true},
        {"the same bytes written again in place", [&](const fs::path& f) {
             test::write_file(f, "old map");
             written_later(f);
         }, true},
        {"replaced by a copy of itself", [](const fs::path& f) {
             test::write_file(f.string() + ".copy", "old map");
             fs::rename(f.string() + ".copy", f);
         }, true},
        {"other bytes of the same size written in place", [&](const fs::path& f) {
             test::write_file(f, "OLD MAP");
             written_later(f);
         }, false},
        {"other bytes of the same size, the time of the write put back", [](const fs::path& f) {
             const struct stat before = status_of(f);
             // Some systems move the status-change time only at each tick of their clock.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             // The new bytes are the same size as "old map", so the size alone cannot show the
             // change.
             test::write_file(f, "OLD MAP");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
             // Confirms the old modification time really came back, so only other file state can
             // show the write.
             ASSERT_EQ(status_of(f).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         }, false},
        {"replaced by other bytes", [](const fs::path& f) {
             test::write_file(f.string() + ".new", "something else");
             // The rename puts a different file under the name.
             fs::rename(f.string() + ".new", f);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PatchFixture f(scratch / c.name);
        f.set_version(1020);
        f.put("Data/Map.dat", "old map");
        f.put("gone.txt", "old gone");
        const Patch patch = PatchFixture::patch({
            f.change("data\\map.dat", FileKind::Replaced, "new map", "old map"),
            PatchFixture::removal("gone.txt", "old gone"),
        });
        InstallPathResolver resolver(f.install);
        // Planning runs on its own here, so the change can happen after the checks and before the
        // backup.
        auto plan = plan_patch(patch, resolver, f.context);
        ASSERT_TRUE(plan) << display_patch_error(plan.error());

        const fs::path file = f.install / "Data/Map.dat";
        c.change(file);
        const fs::path backup = f.install / "patch-backup/1021";
        // The backup is written from the plan made before the change.
        const auto saved = write_patch_backup(*plan, f.install, backup);

        // The file nobody changed is linked as usual.
        EXPECT_TRUE(same_file(backup / "gone.txt", f.install / "gone.txt"));
        if (c.still_old_bytes) {
            ASSERT_TRUE(saved) << display_patch_error(saved.error());
            // Even when the bytes are still the old ones, the backup is a separate file holding
            // them, not a second name of the file now in the install.
            EXPECT_FALSE(same_file(backup / "data/map.dat", file));
            EXPECT_EQ(test::read_file(backup / "data/map.dat"), "old map");
        } else {
            // Changed bytes fail the backup with the same message a failed base check gives.
            EXPECT_EQ(error_text(saved), f.install.string() + ": data\\map.dat is not the file the patch was built from");
            // symlink_status sees even a dangling link, so nothing at all was left at the name.
            EXPECT_FALSE(fs::exists(fs::symlink_status(backup / "data/map.dat")));
        }
    }
}

// On another file system no link can be made: the bytes are written instead.
TEST_F(ApplyPatchTest, ABackupOnAnotherFileSystemHoldsTheBytesWritten) {
    // /dev/shm serves as a second file system where it exists on another device; otherwise the
    // test is skipped.
    const fs::path elsewhere_root = "/dev/shm";
    if (!fs::is_directory(elsewhere_root) || status_of(elsewhere_root).st_dev == status_of(scratch.path()).st_dev)
        GTEST_SKIP() << "no second file system to put the backup on";
    const fs::path elsewhere = elsewhere_root / scratch.path().filename();
    fs::create_directories(elsewhere);
    // The deleter runs when the test returns, even after a failed assertion, removing the folder
    // outside scratch.
    const std::shared_ptr<void> cleanup(nullptr, [&](void*) { fs::remove_all(elsewhere); });

    fx.set_version(1020);
    fx.put("Data/Map.dat", "old map");
    // patch-backup is a link into the other file system, so a hard link from the install cannot
    // reach it.
    fs::create_directory_symlink(elsewhere, fx.install / "patch-backup");
    const Patch patch = PatchFixture::patch({
        fx.change("data\\map.dat", FileKind::Replaced, "new map", "old map"),
    });
    ASSERT_TRUE(fx.apply(patch)) << error_text(fx.apply(patch));
    // The backup holds the old bytes, written through the link.
    EXPECT_EQ(test::read_file(elsewhere / "1021/data/map.dat"), "old map");
    EXPECT_EQ(test::read_file(fx.install / "Data/Map.dat"), "new map");
}

// --- Killed at any moment -------------------------------------------------

// A patch big enough to take a measurable time: replaced, removed and new
// files in nested folders, with the install's previous and next state.
struct KillScenario {
    Patch patch;
    // nullopt means no file at that path.
    std::map<std::string, std::optional<std::string>> before;  // install-relative path -> content
    std::map<std::string, std::optional<std::string>> after;
};

std::string noise(std::mt19937_64& random, std::size_t size) {
    std::string text(size, '\0');
    // Letters a to p, drawn from the caller's generator.
    for (char& c : text) c = static_cast<char>('a' + random() % 16);
    return text;
}

KillScenario build_kill_scenario(const PatchFixture& f) {
    // A fixed seed makes the scenario the same on every run.
    std::mt19937_64 random(7);
    constexpr std::size_t file_size = 64 * 1024;
    KillScenario s;
    std::vector<FileEntry> entries;
    f.set_version(1020);
    s.before["content-version.txt"] = version_file(1020, "before");
    s.after["content-version.txt"] = version_file(1021, "p1021");
    // The scenario has 12 replaced files over three folders, 6 removed ones each alone in a deep
    // folder, and 6 new ones. All are 64 KiB, making 24 entries.
    for (int i = 0; i < 12; ++i) {
        // i % 3 spreads the files over set0, set1 and set2.
        const std::string path = "data/set" + std::to_string(i % 3) + "/replaced" + std::to_string(i) + ".dat";
        const std::string old_content = noise(random, file_size), new_content = noise(random, file_size);
        f.put(path, old_content);
        entries.push_back(f.change(path, FileKind::Replaced, new_content, old_content));
        s.before[path] = old_content;
        s.after[path] = new_content;
    }
    for (int i = 0; i < 6; ++i) {
        // Each removal empties its own folder, so pruning has work to do as well.
        const std::string path = "old/deep" + std::to_string(i) + "/removed.dat";
        const std::string old_content = noise(random, file_size);
        f.put(path, old_content);
        entries.push_back(PatchFixture::removal(path, old_content));
        s.before[path] = old_content;
        s.after[path] = std::nullopt;
    }
    for (int i = 0; i < 6; ++i) {
        const std::string path = "fresh/new" + std::to_string(i) + ".dat";
        const std::string new_content = noise(random, file_size);
        entries.push_back(f.change(path, FileKind::New, new_content));
        s.before[path] = std::nullopt;
        s.after[path] = new_content;
    }
    s.patch = PatchFixture::patch(std::move(entries));
    return s;
}

std::optional<std::string> content_at(const fs::path& file) {
    // A folder or a missing path reads as absent.
    if (!fs::is_regular_file(file)) return std::nullopt;
    return test::read_file(file);
}

struct ChildRun {
    std::chrono::microseconds ran{0};
    std::optional<std::chrono::microseconds> anchor_at;  // when `anchor` first appeared
};

// Runs apply_patch in a child. With a delay, the child is killed that long
// after `anchor` appears (after the start when there is no anchor, or when
// the child ends first); without one it runs to its end.
ChildRun run_child(const PatchFixture& f, const Patch& patch, const fs::path& anchor,
                   std::optional<std::chrono::microseconds> delay) {
    using Clock = std::chrono::steady_clock;
    // The pipe lets the child say it is running before it starts applying, so the parent's clock
    // starts there and not at fork.
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(ready[0]);
        const char go = 'g';
        // _exit leaves the child without running the parent's exit handlers or test teardown. Exit
        // code 3 marks a failed handshake, and 1 a failed apply.
        if (::write(ready[1], &go, 1) != 1) ::_exit(3);
        ::_exit(f.apply(patch) ? 0 : 1);
    }
    ::close(ready[1]);
    char go = 0;
    // If the handshake fails, the anchor is not awaited and the child is not killed.
    const bool started = ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
    const auto start = Clock::now();
    const auto since_start = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    };

    ChildRun run;
    int status = 0;
    bool ended = false;
    // Busy-polls for the anchor so its appearance is timed as closely as possible; an empty anchor
    // skips the wait.
    while (started && !anchor.empty() && !run.anchor_at) {
        if (fs::exists(anchor)) run.anchor_at = since_start();
        else if (::waitpid(child, &status, WNOHANG) != 0) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        if (started && delay) {
            // The delay counts from the anchor or, without one, from the start.
            std::this_thread::sleep_for(*delay);
            ::kill(child, SIGKILL);
        }
        ::waitpid(child, &status, 0);
        // Without a delay the run must succeed, since the timings of a failed apply would mean
        // nothing.
        if (!delay && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            throw std::runtime_error("the patch failed in the child");
    }
    // ran measures from the handshake to the child's end or kill.
    run.ran = since_start();
    return run;
}

// Untouched means all files are old. Blocked means some changed and a backup folder was left.
// Complete means all files are new.
enum class Outcome { Untouched, Blocked, Complete };

// Checks what a killed run left and says which of the allowed states it is.
Outcome judge_leftovers(const PatchFixture& f, const KillScenario& s) {
    bool all_old = true, all_new = true;
    // Every path is checked against both its old and its new content.
    for (const auto& [path, old_content] : s.before) {
        const auto now = content_at(f.install / path);
        const auto& new_content = s.after.at(path);
        // Each file is whole: either old or new, never partly written, and never missing unless
        // the new state removes it.
        EXPECT_TRUE(now == old_content || now == new_content) << path << " is neither the old nor the new file";
        all_old = all_old && now == old_content;
        all_new = all_new && now == new_content;
    }
    // All new means the patch got through, whatever state the backup folder is in.
    if (all_new) return Outcome::Complete;
    const fs::path backup = f.install / "patch-backup/1021";
    if (fs::exists(backup)) {
        // Whatever was changed, the next attempt must refuse rather than patch over it.
        EXPECT_EQ(error_text(f.apply(s.patch)), backup.string() + " exists: roll back or remove it first");
        return all_old ? Outcome::Untouched : Outcome::Blocked;
    }
    // Without a backup folder, nothing may have changed yet.
    EXPECT_TRUE(all_old) << "the install changed without a backup folder";
    // Untouched and unblocked: the patch still applies in full.
    EXPECT_TRUE(f.apply(s.patch));
    for (const auto& [path, new_content] : s.after) EXPECT_EQ(content_at(f.install / path), new_content) << path;
    return Outcome::Untouched;
}

TEST(ApplyPatchKillTest, KilledAnywhereLeavesTheOldInstallOrABackupThatBlocksTheNextTry) {
    ScratchFolder scratch;
    const PatchFixture pristine(scratch / "pristine");
    const KillScenario scenario = build_kill_scenario(pristine);

    const auto fresh_copy = [&](int n) {
        PatchFixture f(scratch / ("run" + std::to_string(n)));
        // Each run works on a copy of the pristine install, cache included.
        fs::copy(pristine.install, f.install, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return f;
    };

    // The first change makes the backup folder; everything before it only reads.
    const fs::path backup = "patch-backup/1021";
    std::chrono::microseconds full{0}, changing{0};
    for (int i = 0; i < 3; ++i) {  // the fastest of three uninterrupted runs
        const PatchFixture f = fresh_copy(-1);
        // Anchored on the backup folder, so anchor_at gives the moment the changes begin.
        const ChildRun run = run_child(f, scenario.patch, f.install / backup, std::nullopt);
        fs::remove_all(f.install);
        if (i == 0 || run.ran < full) {
            full = run.ran;
            // If the backup never appeared, the whole run counts as reading.
            changing = run.anchor_at.value_or(run.ran);
        }
    }

    // A few points while it only reads, counted from its start; the rest
    // spread over its changes and a little past its end, counted from the
    // moment the backup folder appears. Timing is not exact, so sweep again
    // (shifted) until some run was cut off in the middle of its changes.
    std::map<Outcome, int> seen;
    constexpr int reading_points = 8, changing_points = 24;
    // The changing span is stretched by a fifth. With a 50 ms run whose changes start at 20 ms it
    // is 36 ms, so the last points land past the end.
    const auto change_span = (full - changing) * 12 / 10;
    // Sweeps stop once a run was cut off mid-change, after three at most.
    for (int sweep = 0; sweep < 3 && seen[Outcome::Blocked] == 0; ++sweep) {
        for (int i = 0; i < reading_points + changing_points; ++i) {
            // Shifts of 0, 1/3 and 2/3 place each sweep's points between the previous sweep's.
            const double shift = sweep / 3.0;
            const bool reading = i < reading_points;
            // Reading point i sits at (i + shift) / 8 of the reading time, so i = 4 with shift 0
            // gives half. Changing points spread over change_span in 24 steps, counted from the
            // backup folder's appearance.
            const auto delay = reading ? changing * ((i + shift) / reading_points)
                                       : change_span * ((i - reading_points + shift) / changing_points);
            PatchFixture f = fresh_copy(sweep * 100 + i);
            // Reading points have no anchor and count from the start.
            run_child(f, scenario.patch, reading ? fs::path() : f.install / backup,
                      std::chrono::duration_cast<std::chrono::microseconds>(delay));
            ++seen[judge_leftovers(f, scenario)];
            fs::remove_all(f.install);
            // Stops at the first failure, so one broken state does not repeat across every later
            // run.
            if (::testing::Test::HasFailure()) return;
        }
    }
    // The counts are printed and recorded for inspection; only Blocked is required below.
    std::printf("uninterrupted run %lld us, changes from %lld us; untouched %d, blocked %d, complete %d\n",
                static_cast<long long>(full.count()), static_cast<long long>(changing.count()),
                seen[Outcome::Untouched], seen[Outcome::Blocked], seen[Outcome::Complete]);
    RecordProperty("untouched", seen[Outcome::Untouched]);
    RecordProperty("blocked", seen[Outcome::Blocked]);
    RecordProperty("complete", seen[Outcome::Complete]);
    EXPECT_GT(seen[Outcome::Blocked], 0) << "no run was cut off while the install was changing";
}

}  // namespace
}  // namespace mb
