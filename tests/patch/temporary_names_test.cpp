// The names a write goes through beside a release that holds names of that
// shape, and which names the clean-up of a cut-off run takes for its own.

#include <filesystem>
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

TEST(TemporaryNames, AWriteGoesThroughTheFirstNameTheReleaseDoesNotHold) {
    TemporaryNames names(true);
    for (const char* path : {"n", "N.patch-tmp", "sub/n.PATCH-TMP-1", "./\u00e4/x.patch-tmp", "a.patch-tmp/b"})
        names.hold(path);
    EXPECT_EQ(names.temporary_for("/i/n"), fs::path("/i/n.patch-tmp-2"));
    EXPECT_EQ(names.temporary_for("/i/\u00c4/x"), fs::path("/i/\u00c4/x.patch-tmp-1"));
    // A folder's name is held too.
    EXPECT_EQ(names.temporary_for("/i/a"), fs::path("/i/a.patch-tmp-1"));
    EXPECT_EQ(names.temporary_for("/i/other"), fs::path("/i/other.patch-tmp"));
}

// Knowing only part of the release, a name where anything stands may be a
// file of the release: the rest of it is asked for, once, and without it the
// name is passed over.
TEST(TemporaryNames, KnowingPartOfTheReleaseANameWhereSomethingStandsIsAskedAbout) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "n.patch-tmp", "a file of the base, or a leftover");
    fs::create_directories(scratch / "n.patch-tmp-1");
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> rest;
        const char* temporary;
    };
    const std::vector<Case> cases = {
        {"the base holds it", std::vector<std::string>{"n", "N.PATCH-TMP"}, "n.patch-tmp-1"},
        {"a leftover, written again", std::vector<std::string>{"n"}, "n.patch-tmp"},
        {"the rest cannot be had", std::nullopt, "n.patch-tmp-2"},
    };
    for (const Case& c : cases) {
        int asked = 0;
        TemporaryNames part(false, [&] {
            ++asked;
            return c.rest;
        });
        part.hold("n");
        EXPECT_EQ(part.temporary_for(scratch / "n"), scratch / c.temporary) << c.what;
        EXPECT_EQ(part.temporary_for(scratch / "n"), scratch / c.temporary) << c.what;
        EXPECT_EQ(asked, 1) << c.what;
    }
    // Where nothing stands, nothing is asked.
    TemporaryNames part(false, [] {
        ADD_FAILURE() << "asked";
        return std::optional<std::vector<std::string>>();
    });
    EXPECT_EQ(part.temporary_for(scratch / "m"), scratch / "m.patch-tmp");
    TemporaryNames whole(true);
    whole.hold("n");
    EXPECT_EQ(whole.temporary_for(scratch / "n"), scratch / "n.patch-tmp");
}

TEST(TemporaryNames, ALeftoverIsATemporaryOfAReleaseFileThatTheReleaseDoesNotHold) {
    TemporaryNames names(true);
    for (const char* path : {"Data/Map.dds", "\u00c4/x", "\u00e4/x.patch-tmp", "keep.patch-tmp-3"}) names.hold(path);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"map.DDS.patch-tmp", true},
        {"Map.dds.patch-tmp-12", true},
        {"content-version.txt.patch-tmp-1", true},  // the version file's own
        {"x.patch-tmp", false},                       // held, in a folder a drive takes for "ä"
        {"X.PATCH-TMP", false},
        {"x.patch-tmp-1", true},
        {"keep.patch-tmp-3", false},
        {"Map.dds.patch-tmp-0", false},   // no name a write goes through
        {"Map.dds.patch-tmp-", false},
        {"Map.dds.patch-tmp.1", false},
        {"unrelated.patch-tmp", false},   // no file of the release is named so
        {".patch-tmp", false},
        {"Map.dds", false},
    };
    for (const auto& [name, leftover] : cases) EXPECT_EQ(names.is_leftover(name), leftover) << name;
}

}  // namespace
}  // namespace mb
