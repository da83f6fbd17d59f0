/*
 * Runs rewrite_differing_files against a scratch install whose patch cache is filled by cached():
 * each content is compressed, stored in the cache under its member name, and returned as an
 * ExpectedFile carrying that name and the uncompressed size. The tests check four behaviours.
 * Folders are matched in any letter case and made once, with the first spelling written. A folder
 * emptied by a deletion is made again with the spelling of a later entry. Files that must go clear
 * the way for a file at their folder's path. Writing many files on threads keeps the progress
 * events and the first failure of a one-by-one run.
 */
#include "launcher/rewrite_files.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/verify.hpp"
#include "feed/bytes.hpp"
#include "tests/launcher/job_fixture.hpp"
#include "tests/support/compressed_member.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

// An install folder whose patch cache holds the members the entries need.
class RewriteFilesTest : public ::testing::Test {
protected:
    // An entry that must hold `content`, its member stored in the cache.
    ExpectedFile cached(std::string path, std::string content) {
        // The member's name becomes the entry's sha256, which is also the file name inside
        // patch-cache; the failure test relies on this to remove a member.
        const CompressedMember member = compressed_member(std::move(content));
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_TRUE(cache_store(install_.path(), member.name, member.content.size(), as_bytes(member.frame)));
        return ExpectedFile{std::move(path), member.name, member.content.size()};
    }

    // Sorted so the comparison does not depend on directory iteration order; patch-cache is
    // skipped because cache_store keeps the members in that folder inside the install.
    std::vector<std::string> folders_at(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_directory() && entry.path().filename() != "patch-cache")
                names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    ScratchFolder install_;
    // Records every event given to its sink(), so a test can compare the whole sequence at once.
    EventLog log_;
};

TEST_F(RewriteFilesTest, FoldersFoundAbsentAndThenMadeAreFoundInAnyLetterCase) {
    const std::vector<ExpectedFile> differing = {cached("Data/a.txt", "a"), cached("data/B/b.txt", "b"),
                                                 cached("DATA/b/c.txt", "c")};
    ExpectedFileMap expected;
    // check_files reads the entries from this map, so the order in which it lists them is the
    // map's key order.
    for (const ExpectedFile& entry : differing) expected.emplace(expected_file_key(entry.path), entry);
    // The same view of the install for the check and the writes, as a job has.
    InstallPathResolver resolver(install_.path());
    auto found = check_files(resolver, expected, silent_notify);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 3u);

    // check_files found none of Data, data or DATA, yet the writes must recognise the folder once
    // the first entry has made it, so every file ends up under one folder.
    ASSERT_TRUE(rewrite_differing_files(resolver, *found, silent_notify));
    EXPECT_EQ(folders_at(install_.path()), std::vector<std::string>{"Data"});
    EXPECT_EQ(folders_at(install_ / "Data"), std::vector<std::string>{"B"});
    // c.txt was listed under DATA/b but lands in Data/B, the spellings written first.
    EXPECT_EQ(read_file(install_ / "Data/B/c.txt"), "c");
}

TEST_F(RewriteFilesTest, AFolderEmptiedAndRemovedIsMadeAgainForALaterFile) {
    write_file(install_ / "Sub/old.txt", "old");
    // An entry with no sha256 and size 0 is a file that must not exist, so old.txt is deleted.
    const std::vector<ExpectedFile> differing = {ExpectedFile{"sub/old.txt", std::nullopt, 0},
                                                 cached("SUB/new.txt", "new")};
    InstallPathResolver resolver(install_.path());
    ASSERT_TRUE(resolve_install_path(resolver, "sub/old.txt"));  // the resolver knows "Sub" now

    // Deleting old.txt empties Sub, and the folder goes with it. The resolver's remembered "Sub"
    // must therefore not be trusted, and new.txt's folder is created as SUB, the spelling in its
    // own entry.
    auto rewritten = rewrite_differing_files(resolver, differing, silent_notify);
    ASSERT_TRUE(rewritten) << display_patch_error(rewritten.error());
    EXPECT_FALSE(fs::exists(install_ / "Sub/old.txt"));
    EXPECT_EQ(read_file(install_ / "SUB/new.txt"), "new");  // made anew, as written
}

TEST_F(RewriteFilesTest, FilesThatMustGoMakeWayForAFileInPlaceOfTheirFolder) {
    write_file(install_ / "maps/x/y.txt", "in a folder");
    write_file(install_ / "maps/x/z.txt", "in a folder too");
    // In map order, as verification lists them: the file before what lies below its name.
    const std::vector<ExpectedFile> differing = {cached("maps/x", "a file now"),
                                                 ExpectedFile{"maps/x/y.txt", std::nullopt, 0},
                                                 ExpectedFile{"maps/x/z.txt", std::nullopt, 0}};
    InstallPathResolver resolver(install_.path());

    // The file at maps/x is listed before the two deletions that empty the folder at its path, yet
    // the run still succeeds.
    auto rewritten = rewrite_differing_files(resolver, differing, log_.sink());

    ASSERT_TRUE(rewritten) << display_patch_error(rewritten.error());
    EXPECT_EQ(read_file(install_ / "maps/x"), "a file now");
    // With three entries the sink gets progress 0 of 3 first and then one step per entry, four
    // events in all.
    EXPECT_EQ(log_.events, (std::vector<WorkerEvent>{progress(0, 3), progress(1, 3), progress(2, 3), progress(3, 3)}));
}

// Many small files are written on several threads; the events and the
// outcome are still those of writing them one after the other.
class ManySmallFiles : public RewriteFilesTest {
protected:
    // 300 files, 40 per folder: i / 40 puts file000 to file039 in f0 and file299 in f7. q7.wdf is
    // listed last, after them.
    void SetUp() override {
        for (std::size_t i = 0; i < 300; ++i)
            differing_.push_back(cached(fmt::format("f{}/file{:03}.txt", i / 40, i), fmt::format("content {}", i)));
        // Last in the list, so the failure test can check that an early failure keeps it from
        // being written.
        differing_.push_back(cached("q7.wdf", "marks the install"));
    }

    // Progress i of the entry count for each i from 0 to last, so last + 1 events; a full run of
    // 301 entries gives 302 events ending at 301 of 301.
    std::vector<WorkerEvent> progress_up_to(std::uint64_t last) const {
        std::vector<WorkerEvent> events;
        for (std::uint64_t i = 0; i <= last; ++i) events.push_back(progress(i, differing_.size()));
        return events;
    }

    std::vector<ExpectedFile> differing_;
};

TEST_F(ManySmallFiles, AreAllWrittenWithTheirProgressInOrder) {
    InstallPathResolver resolver(install_.path());
    ASSERT_TRUE(rewrite_differing_files(resolver, differing_, log_.sink()));
    // The events come in strict order even though the files are written on several threads.
    EXPECT_EQ(log_.events, progress_up_to(differing_.size()));
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(read_file(install_ / differing_[i].path), fmt::format("content {}", i));
    EXPECT_EQ(read_file(install_ / "q7.wdf"), "marks the install");
}

TEST_F(ManySmallFiles, TheFirstFailureInOrderEndsTheRunAsItWouldOneAfterTheOther) {
    constexpr std::size_t first_broken = 137;
    // Entry 227 is broken too, and a thread may reach it before 137. The error must still name
    // 137's member, as a sequential run would.
    for (const std::size_t broken : {first_broken + 90, first_broken})
        fs::remove(install_ / "patch-cache" / *differing_[broken].sha256);
    InstallPathResolver resolver(install_.path());

    auto rewritten = rewrite_differing_files(resolver, differing_, log_.sink());
    ASSERT_FALSE(rewritten);
    EXPECT_NE(display_patch_error(rewritten.error()).find(*differing_[first_broken].sha256), std::string::npos)
        << display_patch_error(rewritten.error());
    // Progress stops at 137 of 301, meaning entries 0 to 136 were counted and no later one.
    EXPECT_EQ(log_.events, progress_up_to(first_broken));
    // Every entry before the first failure is on disk; nothing is claimed about the entries
    // between 137 and 301.
    for (std::size_t i = 0; i < first_broken; ++i) ASSERT_TRUE(fs::exists(install_ / differing_[i].path)) << i;
    EXPECT_FALSE(fs::exists(install_ / "q7.wdf")) << "the install must still look fresh";
}

}  // namespace
}  // namespace mb::test
