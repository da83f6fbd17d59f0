// The names a write goes through beside a release that holds names of that
// shape, and which names the clean-up of a cut-off run takes for its own,
// folder by folder.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brondal-patch/temporary_names.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

// Pairs some drive takes for one name share a key; the last pairs no drive
// that ignores case joins, and are apart.
TEST(LooseNameKey, JoinsWhatADriveMayTakeForOneName) {
    struct Case {
        std::string a, b;
        bool joined;
    };
    const std::vector<Case> cases = {
        {"Patch-Cache", "patch-cache", true},
        {"\u00c4rger", "\u00e4rger", true},                  // Ä, ä
        {"\u0131ndex", "INDEX", true},                       // dotless ı
        {"\u0130ndex", "index", true},                       // İ
        {"patch-bac\u212aup", "patch-backup", true},         // Kelvin sign
        {"\u017Fave", "SAVE", true},                         // long s
        {"\u023f", "\u2c7e", true},                          // a pair of two lengths in UTF-8
        {"a.txt", "b.txt", false},
        {"n.patch-tmp", "n.patch-tmp-1", false},
        {"\u00e4", "a", false},
        {"x y", "x_y", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loose_name_key(c.a) == loose_name_key(c.b), c.joined) << c.a << " / " << c.b;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A name that fits takes the plain ending; one that would not is cut at a
// character's start and marked, and fits the limit exactly or nearly.
TEST(TemporaryCandidate, FitsTheLimitOfANameAndTellsWhoseItIs) {
    EXPECT_EQ(temporary_candidate("map.dds", 0), "map.dds.patch-tmp");
    EXPECT_EQ(temporary_candidate("map.dds", 12), "map.dds.patch-tmp-12");
    const std::string fits = repeated("x", 245);
    EXPECT_EQ(temporary_candidate(fits, 0), fits + ".patch-tmp");
    for (const std::string& name : {repeated("x", 246), repeated("\u00e4", 122) + "x", repeated("\u00e4", 127) + "x",
                                    repeated("\u20ac", 85), repeated("y", 255)}) {
        for (const unsigned n : {0u, 1u, 10u, 4294967295u}) {
            const std::string candidate = temporary_candidate(name, n);
            if (name.size() + 10 + (n == 0 ? 0 : 1 + std::to_string(n).size()) <= max_name_bytes) {
                EXPECT_EQ(candidate, name + ".patch-tmp" + (n == 0 ? "" : "-" + std::to_string(n)));
                continue;
            }
            SCOPED_TRACE(candidate);
            EXPECT_LE(candidate.size(), max_name_bytes);
            EXPECT_GE(candidate.size(), max_name_bytes - 3);  // a character of up to four bytes cut off
            EXPECT_TRUE(candidate.ends_with(n == 0 ? ".patch-tmp" : ".patch-tmp-" + std::to_string(n)));
            const std::size_t mark = candidate.rfind('~');
            ASSERT_NE(mark, std::string::npos);
            EXPECT_TRUE(name.starts_with(candidate.substr(0, mark))) << "cut inside a character";
            // Letter case of A to Z aside, one name gives one mark.
            std::string upper = name;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            EXPECT_EQ(temporary_candidate(upper, n).substr(mark), candidate.substr(mark));
        }
    }
    EXPECT_NE(temporary_candidate(repeated("x", 250) + "a", 0), temporary_candidate(repeated("x", 250) + "b", 0));
}

TEST(TemporaryNames, AWriteGoesThroughTheFirstNameTheReleaseDoesNotHoldInItsFolder) {
    TemporaryNames names("/i", true);
    for (const char* path : {"n", "N.patch-tmp", "sub/n.PATCH-TMP-1", "./\u00e4/x.patch-tmp", "a.patch-tmp/b",
                             "c/n.patch-tmp/readme.txt", "b/n"})
        names.hold(path);
    EXPECT_EQ(names.temporary_for("/i/n"), fs::path("/i/n.patch-tmp-1"));
    EXPECT_EQ(names.temporary_for("/i/sub/n"), fs::path("/i/sub/n.patch-tmp"));
    EXPECT_EQ(names.temporary_for("/i/sub/N"), fs::path("/i/sub/N.patch-tmp"));
    EXPECT_EQ(names.temporary_for("/i/SUB/n.patch-tmp"), fs::path("/i/SUB/n.patch-tmp.patch-tmp"));
    // The folder in any spelling a drive may join.
    EXPECT_EQ(names.temporary_for("/i/\u00c4/x"), fs::path("/i/\u00c4/x.patch-tmp-1"));
    // A folder's name is held too, in the folder it lies in.
    EXPECT_EQ(names.temporary_for("/i/a"), fs::path("/i/a.patch-tmp-1"));
    EXPECT_EQ(names.temporary_for("/i/d/a"), fs::path("/i/d/a.patch-tmp"));
    EXPECT_EQ(names.temporary_for("/i/c/n"), fs::path("/i/c/n.patch-tmp-1"));
    // Names the release holds in other folders do not count here.
    EXPECT_EQ(names.temporary_for("/i/b/n"), fs::path("/i/b/n.patch-tmp"));
    EXPECT_EQ(names.temporary_for("/i/other"), fs::path("/i/other.patch-tmp"));
    // Names near the limit: the first candidate is held, the next is cut to fit.
    const std::string long_name = repeated("\u00e4", 122) + "x";
    names.hold(repeated("i", 122) + "x.patch-tmp");
    EXPECT_EQ(names.temporary_for("/i/" + long_name), fs::path("/i/" + temporary_candidate(long_name, 1)));
    EXPECT_EQ(names.temporary_for("/i/d/" + long_name), fs::path("/i/d/" + long_name + ".patch-tmp"));
}

// Where something stands at a candidate: a name the release holds in any
// folder (a folder link may lead there) is passed over; else it is this
// file's leftover, or a file shaped like one, and written through (a folder
// there fails the write, as at the plain temporary). Knowing
// only part of the release, the rest of it is asked for first, once, and
// without it the name is passed over.
TEST(TemporaryNames, ANameWhereSomethingStandsIsAskedAbout) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "b/n.patch-tmp", "a leftover, or a file of the base");
    fs::create_directories(scratch / "b/n.patch-tmp-1");
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> rest;
        const char* temporary;
    };
    const std::vector<Case> cases = {
        {"the base holds it here", std::vector<std::string>{"b/n", "B/N.PATCH-TMP"}, "b/n.patch-tmp-1"},
        {"the base holds it elsewhere", std::vector<std::string>{"b/n", "a/n.patch-tmp"}, "b/n.patch-tmp-1"},
        {"a leftover, written again", std::vector<std::string>{"b/n", "n.patch-tmp.txt"}, "b/n.patch-tmp"},
        {"the rest cannot be had", std::nullopt, "b/n.patch-tmp-2"},
    };
    for (const Case& c : cases) {
        int asked = 0;
        TemporaryNames part(scratch.path(), false, [&] {
            ++asked;
            return c.rest;
        });
        part.hold("b/n");
        EXPECT_EQ(part.temporary_for(scratch / "b/n"), scratch / c.temporary) << c.what;
        EXPECT_EQ(part.temporary_for(scratch / "b/n"), scratch / c.temporary) << c.what;
        EXPECT_EQ(asked, 1) << c.what;
    }
    // Where nothing stands, nothing is asked.
    TemporaryNames part(scratch.path(), false, [] {
        ADD_FAILURE() << "asked";
        return std::optional<std::vector<std::string>>();
    });
    EXPECT_EQ(part.temporary_for(scratch / "b/m"), scratch / "b/m.patch-tmp");
    for (const char* elsewhere : {"a/n.patch-tmp", "n.patch-tmp.txt"}) {
        TemporaryNames whole(scratch.path(), true);
        whole.hold("b/n");
        whole.hold(elsewhere);
        EXPECT_EQ(whole.temporary_for(scratch / "b/n"),
                  scratch / (elsewhere[0] == 'a' ? "b/n.patch-tmp-1" : "b/n.patch-tmp"))
            << elsewhere;
    }
}

// The folder's listing and what the drive finds, for ReleaseFolder.
struct Drive {
    std::vector<std::string> listing;
    bool joins_case = false;  // a drive that ignores case finds a name in any letters

    bool lists(const std::string& name) const {
        return std::find(listing.begin(), listing.end(), name) != listing.end();
    }
    bool stands(const std::string& name) const {
        if (lists(name)) return true;
        if (!joins_case) return false;
        return std::any_of(listing.begin(), listing.end(),
                           [&](const std::string& listed) { return loose_name_key(listed) == loose_name_key(name); });
    }
};

TEST(ReleaseFolder, ALeftoverIsATemporaryOfAFileOfThisFolderThatTheReleaseDoesNotHoldHere) {
    const std::string long_name = repeated("\u00e4", 122) + "xy";
    ReleaseFolder folder(false);
    for (const char* name : {"Map.dds", "keep.patch-tmp-3", "keep"}) folder.add(name, true);
    folder.add("sub.patch-tmp", false);
    folder.add("sub", true);
    folder.add(long_name, true);
    const Drive drive;
    // What stands at each name is a file, but where said otherwise.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"map.DDS.patch-tmp", true},
        {"Map.dds.patch-tmp-12", true},
        {"keep.patch-tmp-3", false},                    // held
        {"keep.patch-tmp-2", true},
        {"sub.patch-tmp", true},                        // a file where the release holds a folder
        {"content-version.txt.patch-tmp", false},       // written only in the install folder
        {"save.cfg.patch-tmp", false},                  // no file of this folder is named so
        {"Map.dds.patch-tmp-0", false},                 // no name a write goes through
        {"Map.dds.patch-tmp-", false},
        {"Map.dds.patch-tmp.1", false},
        {"Map.dds.patch-tmp-99999999999", false},
        {".patch-tmp", false},
        {"Map.dds", false},
        {temporary_candidate(long_name, 0), true},
        {temporary_candidate(long_name, 7), true},
        {temporary_candidate(long_name + "z", 0), false},
        {long_name + ".patch-tmp", false},              // longer than any name a write goes through
    };
    const auto lists = [&](const std::string& n) { return drive.lists(n); };
    const auto stands = [&](const std::string& n) { return drive.stands(n); };
    for (const auto& [name, leftover] : cases) EXPECT_EQ(folder.is_leftover(name, true, lists, stands), leftover) << name;
    // The release's own folder, and whatever else no run makes.
    EXPECT_FALSE(folder.is_leftover("sub.patch-tmp", false, lists, stands));
    EXPECT_TRUE(folder.is_leftover("Map.dds.patch-tmp", false, lists, stands));

    ReleaseFolder root(true);
    root.add("a.txt", true);
    EXPECT_TRUE(root.is_leftover("content-version.txt.patch-tmp-1", true, [](const std::string&) { return false; },
                                 [](const std::string&) { return false; }));
}

// A temporary in letters a drive may take for a name the release holds here:
// the entry keeps it unless the folder lists the entry apart, or neither the
// drive nor a lookup ignoring A to Z's case leads from the entry to it.
TEST(ReleaseFolder, ANameOfTheReleaseInOtherLettersKeepsOnlyWhatItMayBe) {
    struct Case {
        const char* what;
        std::string release_name;
        Drive drive;
        bool leftover;
        bool release_folder = false;  // the release holds a folder of that name, no file
    };
    const std::vector<Case> cases = {
        {"beside it, apart", "S.PATCH-TMP", {{"s", "s.patch-tmp", "S.PATCH-TMP"}, false}, true},
        {"the entry missing, found by its letters", "S.PATCH-TMP", {{"s", "s.patch-tmp"}, false}, false},
        {"the same file on a drive that ignores case", "S.PATCH-TMP", {{"s", "s.patch-tmp"}, true}, false},
        // A long s.
        {"beyond ASCII, the entry missing", "\u017f.patch-tmp", {{"s", "s.patch-tmp"}, false}, true},
        {"beyond ASCII, on a drive that joins them", "\u017f.patch-tmp", {{"s", "s.patch-tmp"}, true}, false},
        {"beyond ASCII, apart", "\u017f.patch-tmp", {{"s", "s.patch-tmp", "\u017f.patch-tmp"}, true}, true},
        // A run leaves a file, never a folder: it stands in the release's way.
        {"a file where the release holds a folder", "s.patch-tmp", {{"s", "s.patch-tmp"}, false}, true, true},
        {"in other letters, the folder missing", "S.PATCH-TMP", {{"s", "s.patch-tmp"}, false}, true, true},
        {"on a drive that ignores case", "S.PATCH-TMP", {{"s", "s.patch-tmp"}, true}, true, true},
    };
    for (const Case& c : cases) {
        ReleaseFolder folder(false);
        folder.add("s", true);
        folder.add(c.release_name, !c.release_folder);
        EXPECT_EQ(folder.is_leftover("s.patch-tmp", true, [&](const std::string& n) { return c.drive.lists(n); },
                                     [&](const std::string& n) { return c.drive.stands(n); }),
                  c.leftover)
            << c.what;
    }
}

}  // namespace
}  // namespace mb
