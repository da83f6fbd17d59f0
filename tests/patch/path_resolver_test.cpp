#include "brondal-patch/path_resolver.hpp"

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/install_writes.hpp"
#include "feed/bytes.hpp"
#include "platform/files.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

std::string refusal(std::string_view input) { return fmt::format("{}: invalid virtual path: {}", input, input); }

TEST(NormalizeRelativePath, TrimsAndTurnsBackslashes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" data\\MAP\\a.dds ", "data/MAP/a.dds"},
        {"\t\u00A0a/b\u3000\r\n", "a/b"},
        {"a b/c d.txt", "a b/c d.txt"},  // inner white space stays
        {"./a/./b", "./a/./b"},
        {"a/.../b", "a/.../b"},
        {"..a/b..", "..a/b.."},
        {"Ä/é.txt", "Ä/é.txt"},
    };
    for (const auto& [input, expected] : cases) {
        auto normalized = normalize_relative_path(input);
        ASSERT_TRUE(normalized) << input << ": " << display_patch_error(normalized.error());
        EXPECT_EQ(*normalized, expected);
    }
}

TEST(NormalizeRelativePath, RefusesWithTheUntrimmedInputTwice) {
    using namespace std::string_view_literals;
    for (const std::string_view input : {""sv, "   "sv, "\u3000"sv, "/a"sv, "\\a"sv, " /a"sv, "a:b"sv, "c:\\x"sv,
                                         "a//b"sv, "a\\\\b"sv, "a/"sv, "a\\"sv, "a/../b"sv, ".."sv, "a/.."sv,
                                         "q7.wdf\0x"sv}) {
        auto normalized = normalize_relative_path(input);
        ASSERT_FALSE(normalized) << input;
        EXPECT_TRUE(std::holds_alternative<PatchError::Message>(normalized.error().value()));
        EXPECT_EQ(display_patch_error(normalized.error()), refusal(input));
    }
}

class ResolverTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    InstallPathResolver resolver{folder.path()};

    std::optional<fs::path> resolve(std::string_view path) {
        auto resolved = resolve_install_path(resolver, path);
        EXPECT_TRUE(resolved) << display_patch_error(resolved.error());
        return resolved ? *resolved : std::nullopt;
    }
};

TEST_F(ResolverTest, FindsFilesInAnyLetterCaseWithTheDisksSpelling) {
    folder.write("Data.WDF", "");
    folder.write("Data/Map/A.dds", "");
    EXPECT_EQ(resolve("data.wdf"), folder / "Data.WDF");
    EXPECT_EQ(resolve("Data.WDF"), folder / "Data.WDF");
    EXPECT_EQ(resolve("DATA\\map\\a.DDS"), folder / "Data/Map/A.dds");
    // "." stands for the folder it is in and is left out of the path found.
    EXPECT_EQ(resolve(" ./data/MAP/./a.dds"), folder / "Data/Map/A.dds");
    EXPECT_EQ(resolve("data/Map/A.dds/."), std::nullopt);
    EXPECT_EQ(resolve("data.wdf/./x"), std::nullopt);
    EXPECT_EQ(resolve("data/map/b.dds"), std::nullopt);
}

TEST_F(ResolverTest, OnlyFilesArePresent) {
    folder.write("a.txt", "");
    fs::create_directories(folder / "Folder/inner");
    fs::create_symlink("a.txt", folder / "link.txt");
    fs::create_symlink("nowhere.txt", folder / "dangling.txt");
    fs::create_symlink("Folder", folder / "folder-link");
    EXPECT_EQ(resolve("folder"), std::nullopt);
    EXPECT_EQ(resolve("Folder"), std::nullopt);
    EXPECT_EQ(resolve("a.txt/b"), std::nullopt);  // through a file
    EXPECT_EQ(resolve("A.TXT/b"), std::nullopt);
    EXPECT_EQ(resolve("dangling.txt"), std::nullopt);
    EXPECT_EQ(resolve("Dangling.TXT"), std::nullopt);
    EXPECT_EQ(resolve("folder-link"), std::nullopt);
    EXPECT_EQ(resolve("link.txt"), folder / "link.txt");  // links are followed
    EXPECT_EQ(resolve("LINK.txt"), folder / "link.txt");
}

TEST_F(ResolverTest, InstallFolderThatDoesNotExistHoldsNothing) {
    InstallPathResolver missing(folder / "not-here");
    auto resolved = resolve_install_path(missing, "a/b.txt");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, std::nullopt);
}

TEST_F(ResolverTest, CaseTwinsResolveToTheOneListedLast) {
    folder.write("a.txt", "lower");
    folder.write("A.TXT", "upper");
    const auto names = platform::list_folder_utf8(folder.path());
    ASSERT_TRUE(names);
    std::string last;
    for (const auto& name : *names) {
        if (name == "a.txt" || name == "A.TXT") last = name;
    }
    EXPECT_EQ(resolve("a.Txt"), folder / last);
    // A spelling that exists is found by its exact name, without the listing.
    EXPECT_EQ(resolve("a.txt"), folder / "a.txt");
    EXPECT_EQ(resolve("A.TXT"), folder / "A.TXT");
}

TEST_F(ResolverTest, NamesThatAreNotUnicodeAreFoundOnlyAsWritten) {
    const std::string name = "caf\xE9.txt";  // Latin-1, not UTF-8
    folder.write(name, "");
    EXPECT_EQ(resolve(name), folder / name);
    EXPECT_EQ(resolve("CAF\xE9.txt"), std::nullopt);
}

TEST_F(ResolverTest, ListsEachFolderOnce) {
    folder.write("Sub/First.txt", "");
    EXPECT_EQ(resolve("sub/first.txt"), folder / "Sub/First.txt");
    // Added after "Sub" was listed: only its exact spelling finds it now.
    folder.write("Sub/Second.txt", "");
    EXPECT_EQ(resolve("sub/second.txt"), std::nullopt);
    EXPECT_EQ(resolve("sub/Second.txt"), folder / "Sub/Second.txt");
    EXPECT_EQ(resolver.listings_read(), 2u);  // the install folder and Sub
    // A fresh resolver sees the folder as it is now.
    InstallPathResolver fresh(folder.path());
    auto resolved = resolve_install_path(fresh, "sub/second.txt");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, folder / "Sub/Second.txt");
}

TEST_F(ResolverTest, LooksForEachFolderOnce) {
    folder.write("data/First.txt", "");
    EXPECT_EQ(resolve("Data/First.txt"), folder / "data/First.txt");
    EXPECT_EQ(resolve("Gone/x.txt"), std::nullopt);
    // Made after the first look: the folders as they were found still count,
    // while files in folders the job did not make are looked for afresh.
    folder.write("Data/Second.txt", "");
    folder.write("Gone/x.txt", "");
    folder.write("data/Third.txt", "");
    EXPECT_EQ(resolve("Data/Second.txt"), std::nullopt);
    EXPECT_EQ(resolve("Data/Third.txt"), folder / "data/Third.txt");
    EXPECT_EQ(resolve("gone/x.txt"), std::nullopt);
    // What the job itself makes and writes through the resolver is known at once.
    InstallPathResolver job(folder.path());
    EXPECT_EQ(resolve_install_path(job, "New/x.txt").value(), std::nullopt);
    auto target = resolve_or_join(job, "NEW/x.txt");
    ASSERT_TRUE(target);
    ASSERT_TRUE(write_install_file(job, *target, as_bytes(std::string_view("x"))));
    EXPECT_EQ(resolve_install_path(job, "new/x.txt").value(), folder / "NEW/x.txt");
}

// What a job does to write a file: find where it goes, then have the resolver
// make its folders and count it before it is written.
fs::path write_as_job(InstallPathResolver& resolver, std::string_view path) {
    auto target = resolve_or_join(resolver, path);
    EXPECT_TRUE(target);
    auto prepared = prepare_file(resolver, *target);
    EXPECT_TRUE(prepared && prepared->counted);
    std::ofstream(*target).put('x');
    return *target;
}

// The same, once the resolver asks the system every time: nothing is counted.
fs::path write_as_job_plainly(InstallPathResolver& resolver, std::string_view path) {
    auto target = resolve_or_join(resolver, path);
    EXPECT_TRUE(target);
    auto prepared = prepare_file(resolver, *target);
    EXPECT_TRUE(prepared && !prepared->counted);
    std::ofstream(*target).put('x');
    return *target;
}

TEST_F(ResolverTest, FoldersTheJobMadeAreAnsweredFromTheirListings) {
    const fs::path written = write_as_job(resolver, "Data/Sub/New.txt");
    ASSERT_EQ(written, folder / "Data/Sub/New.txt");
    // Written by the job: found in any letter case, and joined onto, never twinned.
    EXPECT_EQ(resolve("Data/Sub/New.txt"), written);
    EXPECT_EQ(resolve("data/SUB/new.TXT"), written);
    EXPECT_EQ(resolve("Data/Sub/./New.txt"), written);
    EXPECT_EQ(resolve("Data/./sub/New.txt"), written);
    EXPECT_EQ(resolve_or_join(resolver, "DATA\\sub\\NEW.txt").value(), written);
    // A folder the job made is no file, nor is anything through a file.
    EXPECT_EQ(resolve("Data/Sub"), std::nullopt);
    EXPECT_EQ(resolve("data/sub"), std::nullopt);
    EXPECT_EQ(resolve("Data/Sub/New.txt/x"), std::nullopt);
    EXPECT_EQ(resolve_or_join(resolver, "data/sub").value(), folder / "Data/Sub");
    EXPECT_EQ(resolve_or_join(resolver, "data/sub/Other/y.txt").value(), folder / "Data/Sub/Other/y.txt");
    // A folder the job made holds what the job put there and nothing else,
    // so what appears there behind the job's back is not seen.
    folder.write("Data/Sub/Behind.txt", "");
    folder.write("Data/Sub/Hidden/z.txt", "");
    folder.write("Data/Sub/new.txt", "");
    EXPECT_EQ(resolve("Data/Sub/Behind.txt"), std::nullopt);
    EXPECT_EQ(resolve("Data/Sub/Hidden/z.txt"), std::nullopt);
    EXPECT_EQ(resolve("Data/Sub/missing.txt"), std::nullopt);
    EXPECT_EQ(resolve("Data/Sub/new.txt"), written);
    EXPECT_EQ(resolver.listings_read(), 1u);  // the install folder's, for "data"
}

TEST_F(ResolverTest, PrepareFileKeepsTheDisksSpellingAndNamesTheFolderOnFailure) {
    folder.write("Data/old.txt", "");
    folder.write("file", "");
    auto target = resolve_or_join(resolver, "data/Sub/Deeper/new.txt");
    ASSERT_TRUE(target);
    ASSERT_TRUE(prepare_file(resolver, *target));
    EXPECT_TRUE(fs::is_directory(folder / "Data/Sub/Deeper"));
    EXPECT_FALSE(fs::exists(folder / "data"));

    auto through_file = resolve_or_join(resolver, "file/x/y.txt");
    ASSERT_TRUE(through_file);
    auto made = prepare_file(resolver, *through_file);
    ASSERT_FALSE(made);
    const auto* io = std::get_if<PatchError::Io>(&made.error().value());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, folder / "file/x");
}

// A remembering resolver, after the changes made through it, answers as one
// that asks the system every time.
class MemoryFollowsTheDisk : public ResolverTest {
protected:
    void expect_as_plain(std::initializer_list<std::string_view> paths) {
        for (const std::string_view path : paths) {
            InstallPathResolver plain(folder.path(), InstallAccess::Plain);
            EXPECT_EQ(resolve_install_path(resolver, path).value(), resolve_install_path(plain, path).value())
                << path;
            const auto joined = [path](InstallPathResolver& r) {
                auto target = resolve_or_join(r, path);
                return target ? target->string() : display_patch_error(target.error());
            };
            EXPECT_EQ(joined(resolver), joined(plain)) << path;
        }
    }
    void look_at(std::initializer_list<std::string_view> paths) {
        for (const std::string_view path : paths) ASSERT_TRUE(resolve_install_path(resolver, path)) << path;
    }
    void write(std::string_view path) {
        auto target = resolve_or_join(resolver, path);
        ASSERT_TRUE(target);
        ASSERT_TRUE(write_install_file(resolver, *target, as_bytes(std::string_view("new"))));
    }
    void remove(std::string_view path) {
        auto found = resolve_install_path(resolver, path);
        ASSERT_TRUE(found && *found) << path;
        ASSERT_TRUE(remove_install_file(resolver, **found));
    }
};

TEST_F(MemoryFollowsTheDisk, AfterPruningFoldersFoundInAnotherLetterCase) {
    folder.write("A/B/c.txt", "");
    // The outer folder found by its listing, the inner by its exact name.
    look_at({"a/B/c.txt", "a/B/n.txt", "a/./B/x.txt"});
    remove("a/B/c.txt");
    EXPECT_FALSE(fs::exists(folder / "A"));
    expect_as_plain({"a/B/n.txt", "a/./B/n.txt", "A/B/c.txt", "A/B"});
    write("a/./B/n.txt");
    EXPECT_TRUE(fs::exists(folder / "a/B/n.txt"));
    expect_as_plain({"a/B/n.txt", "A/b/N.TXT", "a/B/./n.txt", "a/B/n.txt.patch-tmp"});
}

TEST_F(MemoryFollowsTheDisk, ThroughDotComponents) {
    fs::create_directories(folder / "a");
    look_at({"A/./G", "A/g"});
    write("A/./G");
    expect_as_plain({"A/g", "a/G", "A/./g", "a/.", "a/G/.", "a/G/./x"});
    write("A/g");
    EXPECT_EQ(platform::list_folder_utf8(folder / "a").value(), std::vector<std::string>{"G"});
}

TEST_F(MemoryFollowsTheDisk, WhenOneOfTwoTwinFoldersIsPruned) {
    fs::create_directories(folder / "SUB");
    fs::create_directories(folder / "Sub");
    const auto listed = platform::list_folder_utf8(folder.path());
    ASSERT_TRUE(listed);
    const std::string pruned = listed->back();  // the one a lookup gives
    const std::string left = pruned == "SUB" ? "Sub" : "SUB";
    folder.write(pruned + "/Sub/x.txt", "");
    folder.write(left + "/keep.txt", "");
    look_at({"sub/keep.txt"});
    remove(pruned + "/Sub/x.txt");
    EXPECT_FALSE(fs::exists(folder / pruned));
    expect_as_plain({"sub/keep.txt", "SUB/keep.txt", "Sub/y.txt", "SUB/y.txt", "sub/y.txt"});
    write("SUB/y.txt");
    EXPECT_TRUE(fs::exists(folder / left / "y.txt"));
}

TEST_F(MemoryFollowsTheDisk, WhenAFileTakesAFoldersPlaceAndBack) {
    folder.write("maps/x/y.txt", "");
    folder.write("maps/f", "");
    look_at({"MAPS/X/y.txt", "maps/f", "maps/F/g.txt"});
    remove("maps/x/y.txt");
    remove("maps/f");
    EXPECT_FALSE(fs::exists(folder / "maps"));
    write("Maps/x");
    write("maps/F/g.txt");
    expect_as_plain({"maps/x", "MAPS/X", "maps/x/y.txt", "maps/f/g.txt", "maps/F", "Maps/F/G.txt"});
    EXPECT_EQ(platform::list_folder_utf8(folder.path()).value(), std::vector<std::string>{"Maps"});
}

// Rewriting one of two names that differ only in letter case may move it in
// the folder's listing (a rename does on some file systems), so such a file
// is not counted ahead of its write, and the listing is read again after it.
TEST_F(MemoryFollowsTheDisk, WhenOneOfTwoTwinFilesIsRewritten) {
    folder.write("X y", "");
    folder.write("X Y", "");
    look_at({"x y", "X y/sub"});
    for (const char* name : {"X Y", "X y"}) {
        SCOPED_TRACE(name);
        auto prepared = prepare_file(resolver, folder / name);
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(prepared->counted);
        ASSERT_TRUE(write_replace_via_temp(folder / name, as_bytes(std::string_view("new"))));
        expect_as_plain({"x y", "x Y/sub", "X y", "X Y"});
    }
}

TEST(RemoveInstallFileTest, PrunesTheEmptiedFoldersUpToTheInstallFolder) {
    ScratchFolder scratch;
    const fs::path root = scratch / "root";
    for (const char* file : {"p/q/r/removed.txt", "p/keep.txt", "s/t/removed.txt", "removed.txt"})
        scratch.write(fmt::format("root/{}", file), "");

    InstallPathResolver resolver(root);
    ASSERT_TRUE(remove_install_file(resolver, root / "p/q/r/removed.txt"));
    EXPECT_FALSE(fs::exists(root / "p/q"));
    EXPECT_TRUE(fs::exists(root / "p/keep.txt"));

    // An install folder given with a final separator.
    InstallPathResolver trailing(root.string() + "/");
    ASSERT_TRUE(remove_install_file(trailing, root / "s/t/removed.txt"));
    EXPECT_FALSE(fs::exists(root / "s"));

    // The install folder itself stays; what is gone already cannot be removed.
    fs::remove_all(root / "p");
    ASSERT_TRUE(remove_install_file(resolver, root / "removed.txt"));
    EXPECT_TRUE(fs::is_directory(root));
    auto again = remove_install_file(resolver, root / "removed.txt");
    ASSERT_FALSE(again);
    EXPECT_EQ(display_patch_error(again.error()),
              (root / "removed.txt").string() + ": No such file or directory (os error 2)");
}

TEST_F(ResolverTest, RefusedPathsFailResolution) {
    auto resolved = resolve_install_path(resolver, "ini/../x.ini");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(display_patch_error(resolved.error()), refusal("ini/../x.ini"));
    auto joined = resolve_or_join(resolver, "c:x");
    ASSERT_FALSE(joined);
    EXPECT_EQ(display_patch_error(joined.error()), refusal("c:x"));
}

TEST_F(ResolverTest, FolderThatCannotBeListedIsAnIoErrorAndIsNotCached) {
    folder.write("Locked/a.txt", "");
    folder.open_to_others();
    ::chmod((folder / "Locked").c_str(), 0311);  // searchable, not readable
    const std::string seen = test::run_unprivileged([&] {
        InstallPathResolver unprivileged(folder.path());
        std::string out;
        auto exact = resolve_install_path(unprivileged, "Locked/a.txt");  // found by the probe alone
        out += exact && *exact ? "found|" : "lost|";
        auto listed = resolve_install_path(unprivileged, "locked/A.txt");
        out += listed ? "no error|" : display_patch_error(listed.error()) + "|";
        out += std::to_string(unprivileged.listings_read());
        return out;
    });
    EXPECT_EQ(seen, "found|" + (folder / "Locked").string() + ": Permission denied (os error 13)|1");
}

TEST_F(ResolverTest, ResolveOrJoinKeepsTheDisksFolders) {
    folder.write("Data/Old.txt", "");
    struct Case {
        std::string_view request;
        fs::path expected;
    };
    const Case cases[] = {
        {"Sub\\New.txt", folder / "Sub/New.txt"},       // nothing exists: joined as written
        {"data/old.TXT", folder / "Data/Old.txt"},      // present
        {"data/new/x.txt", folder / "Data/new/x.txt"},  // the existing folder in its spelling
        {" DATA\\New.txt ", folder / "Data/New.txt"},  {"data", folder / "Data"},  // a folder stays where it is
    };
    for (const Case& c : cases) {
        auto target = resolve_or_join(resolver, c.request);
        ASSERT_TRUE(target) << display_patch_error(target.error());
        EXPECT_EQ(*target, c.expected) << c.request;
    }
}

// The work folders go with all they hold at the end of a job, so no release
// path leads into them: one that names them exactly is refused, and one in
// other letters names a game folder of its own, found only as spelled on disk.
TEST(WorkFolders, AreNeverWhereAReleasePathLeads) {
    ScratchFolder folder;
    folder.write("patch-cache/0123", "");
    folder.write("patch-backup/1001/created.txt", "");
    folder.write("PATCH-BACKUP/notes.txt", "");
    folder.write("sub/patch-cache/x", "");
    struct Case {
        std::string_view path;
        std::optional<fs::path> found;  // by resolve_install_path
        std::string joined;             // what resolve_or_join gives, or its error
    };
    const std::string cache_refused = "reaches the launcher's work folder patch-cache, which it removes";
    const Case cases[] = {
        {"Patch-Cache/0123", std::nullopt, (folder / "Patch-Cache/0123").string()},
        {"PATCH-CACHE", std::nullopt, (folder / "PATCH-CACHE").string()},
        {"patch-Backup/notes.txt", folder / "PATCH-BACKUP/notes.txt", (folder / "PATCH-BACKUP/notes.txt").string()},
        {"Patch-Backup/1001/created.txt", std::nullopt, (folder / "PATCH-BACKUP/1001/created.txt").string()},
        {"SUB/Patch-Cache/X", folder / "sub/patch-cache/x", (folder / "sub/patch-cache/x").string()},
        {"patch-cache/0123", std::nullopt, "patch-cache/0123: " + cache_refused},
        {"./patch-cache/new", std::nullopt, "./patch-cache/new: " + cache_refused},
        {"patch-cache", std::nullopt, "patch-cache: " + cache_refused},
        {"patch-backup\\1001\\created.txt", std::nullopt,
         "patch-backup\\1001\\created.txt: reaches the launcher's work folder patch-backup, which it removes"},
    };
    for (const InstallAccess access : {InstallAccess::Remembered, InstallAccess::Plain}) {
        InstallPathResolver resolver(folder.path(), access);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            auto found = resolve_install_path(resolver, c.path);
            auto joined = resolve_or_join(resolver, c.path);
            EXPECT_EQ(joined ? joined->string() : display_patch_error(joined.error()), c.joined);
            if (!joined) {
                ASSERT_FALSE(found);
                EXPECT_EQ(display_patch_error(found.error()), c.joined);
                continue;
            }
            ASSERT_TRUE(found) << display_patch_error(found.error());
            EXPECT_EQ(*found, c.found);
        }
    }
}

TEST_F(ResolverTest, APathEndingInDotNamesAFolderAndNoFile) {
    folder.write("Sub/a.txt", "");
    for (const std::string_view path : {"sp /.", "sub/.", "."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(resolve(path), std::nullopt);
        auto joined = resolve_or_join(resolver, path);
        ASSERT_FALSE(joined);
        EXPECT_EQ(display_patch_error(joined.error()), fmt::format("{}: names a folder, not a file", path));
    }
}

// A folder reached by two paths, through a link inside the install: what the
// job changes through one the memory of the other would not show, so the
// resolver asks the system from then on.
TEST_F(ResolverTest, AFolderReachedByTwoPathsEndsTheMemory) {
    folder.write("real/a.txt", "");
    fs::create_directory_symlink("real", folder / "link");
    EXPECT_EQ(resolve("Real/A.txt"), folder / "real/a.txt");
    EXPECT_EQ(resolver.access(), InstallAccess::Remembered);
    EXPECT_EQ(resolve("link/a.txt"), folder / "link/a.txt");
    EXPECT_EQ(resolver.access(), InstallAccess::Plain);
    // And it answers as the system does.
    const fs::path written = write_as_job_plainly(resolver, "LINK/B.txt");
    EXPECT_EQ(written, folder / "link/B.txt");
    EXPECT_EQ(resolve("real/b.txt"), folder / "real/B.txt");
}

}  // namespace
}  // namespace mb
