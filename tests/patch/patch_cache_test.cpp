/*
 * Tests cache_store and cache_lookup, which keep a zstd-compressed member in the install's
 * "patch-cache" folder under its name and hand back its content. Both calls check the frame
 * against the name and the expected size, and report a mismatch as "file <name> is damaged". A
 * missing or unwritable path is reported as PatchError::Io instead. A store writes a ".part" file
 * first and then moves it to the final name. The later tests run the same inputs through the plain
 * calls and through the calls that take a CacheScratch or MemberScratch, and compare the two
 * through Outcome.
 */
#include "brondal-patch/patch_cache.hpp"

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/compressed_member.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/planted_link.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

using Member = test::CompressedMember;
using test::compressed_member;

class PatchCacheTest : public ::testing::Test {
protected:
    ScratchFolder install;
    // The content is 4004 bytes (4000 'x' then "tail"), so the size-1 and size+1 cases below ask
    // for 4003 and 4005.
    Member member = compressed_member(std::string(4000, 'x') + "tail");

    fs::path cached(const std::string& name) const { return install / "patch-cache" / name; }
};

TEST_F(PatchCacheTest, StoredMemberIsKeptCompressedUnderItsDigestAndReadBack) {
    // Store takes the compressed frame and the uncompressed size; what lands on disk is the frame
    // itself, as the next check shows.
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));

    EXPECT_EQ(test::read_file(cached(member.name)), member.frame);
    // The temporary ".part" file must not outlive a successful store.
    EXPECT_FALSE(fs::exists(cached(member.name + ".part")));

    auto content = cache_lookup(install.path(), member.name, member.content.size());
    ASSERT_TRUE(content) << display_patch_error(content.error());
    EXPECT_EQ(as_text(*content), member.content);
}

TEST_F(PatchCacheTest, DamagedMemberIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::string name;
        std::uint64_t size;
        std::string bytes;
    };
    const Member other = compressed_member("other content");
    // Each case breaks exactly one check: the expected size, the name matching the content, the
    // zstd format, or frame completeness. All of them give the same "damaged" text.
    const Case cases[] = {
        {"one byte short", member.name, member.content.size() + 1, member.frame},
        {"one byte long", member.name, member.content.size() - 1, member.frame},
        {"content of another name", other.name, member.content.size(), member.frame},
        {"not zstd", member.name, member.content.size(), "plain bytes"},
        {"truncated frame", member.name, member.content.size(), member.frame.substr(0, member.frame.size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = cache_store(install.path(), c.name, c.size, as_bytes(c.bytes));
        ASSERT_FALSE(stored);
        EXPECT_EQ(display_patch_error(stored.error()), "file " + c.name + " is damaged");
        // A refused store must not even create the cache folder, so every check has to pass before
        // anything is written.
        EXPECT_FALSE(fs::exists(install / "patch-cache"));
    }
}

TEST_F(PatchCacheTest, LookupChecksTheMemberEveryTime) {
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));

    // The wrong size asked for.
    auto wrong_size = cache_lookup(install.path(), member.name, member.content.size() + 1);
    // Size is checked on every lookup, not only when storing.
    ASSERT_FALSE(wrong_size);
    EXPECT_EQ(display_patch_error(wrong_size.error()), "file " + member.name + " is damaged");

    // Damaged on disk afterwards: reported, and left where it is.
    test::write_file(cached(member.name), member.frame.substr(0, member.frame.size() / 2));
    auto truncated = cache_lookup(install.path(), member.name, member.content.size());
    ASSERT_FALSE(truncated);
    EXPECT_EQ(display_patch_error(truncated.error()), "file " + member.name + " is damaged");
    // Lookup reports the damage but does not delete the file.
    EXPECT_TRUE(fs::exists(cached(member.name)));
}

TEST_F(PatchCacheTest, MissingMemberIsAnIoErrorNamingItsPath) {
    auto missing = cache_lookup(install.path(), member.name, member.content.size());
    ASSERT_FALSE(missing);
    // A missing file is an Io error rather than "damaged", and its text carries the full path and
    // the OS error (errno 2).
    ASSERT_TRUE(std::holds_alternative<PatchError::Io>(missing.error().value()));
    EXPECT_EQ(display_patch_error(missing.error()),
              cached(member.name).string() + ": No such file or directory (os error 2)");
}

TEST_F(PatchCacheTest, LeftoverPartFileIsNotCachedAndTheNextStoreReplacesIt) {
    // A complete frame under the ".part" name is not found; only the final name counts.
    test::write_file(cached(member.name + ".part"), member.frame);
    EXPECT_FALSE(cache_lookup(install.path(), member.name, member.content.size()));

    // A damaged copy under the final name is replaced as well.
    test::write_file(cached(member.name), "garbage");
    // Store must replace both the leftover ".part" and the garbage under the final name.
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));
    EXPECT_FALSE(fs::exists(cached(member.name + ".part")));
    EXPECT_TRUE(cache_lookup(install.path(), member.name, member.content.size()));
}

TEST_F(PatchCacheTest, ALinkAtThePartNameIsReplacedNotWrittenThrough) {
    // PlantedLink puts a link at the ".part" name. An empty victim_changes() means nothing was
    // written through it to the link's target.
    const test::PlantedLink planted(cached(member.name + ".part"));
    ASSERT_TRUE(cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame)));
    EXPECT_EQ(planted.victim_changes(), "");
    // The final entry must be a regular file, not the link renamed into place.
    EXPECT_TRUE(test::is_plain_file(cached(member.name)));
    EXPECT_TRUE(cache_lookup(install.path(), member.name, member.content.size()));
}

TEST_F(PatchCacheTest, FailedRenameLeavesThePartFileAndNamesTheFinalPath) {
    // A non-empty folder where the member should go cannot be renamed over.
    fs::create_directories(cached(member.name) / "occupied");

    auto stored = cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame));
    ASSERT_FALSE(stored);
    const auto* io = std::get_if<PatchError::Io>(&stored.error().value());
    ASSERT_NE(io, nullptr);
    // The error names the final path, not the ".part" file, and the ".part" file keeps the full
    // frame.
    EXPECT_EQ(io->path, cached(member.name));
    EXPECT_EQ(test::read_file(cached(member.name + ".part")), member.frame);
}

TEST_F(PatchCacheTest, CacheFolderThatCannotBeMadeIsAnIoErrorNamingIt) {
    // A regular file at "patch-cache" makes creating the folder fail; the Io error names that
    // folder.
    test::write_file(install / "patch-cache", "a file in the way");
    auto stored = cache_store(install.path(), member.name, member.content.size(), as_bytes(member.frame));
    ASSERT_FALSE(stored);
    const auto* io = std::get_if<PatchError::Io>(&stored.error().value());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, install / "patch-cache");
}

TEST_F(PatchCacheTest, NameThatIsNotADigestNeverLeavesTheCacheFolder) {
    // A file outside the cache that would decompress fine must not be read.
    test::write_file(install / "outside", member.frame);
    // These are a relative escape, an absolute path, an empty name, a name with a separator, and a
    // name of upper-case letters. "outside" holds a valid frame, so any read of it would have
    // succeeded; refusal must come from the name alone.
    for (const std::string& name : std::vector<std::string>{"../outside", "/etc/hostname", "", member.name + "/x", std::string(64, 'A')}) {
        SCOPED_TRACE(name);
        auto looked = cache_lookup(install.path(), name, member.content.size());
        ASSERT_FALSE(looked);
        EXPECT_EQ(display_patch_error(looked.error()), "file " + name + " is damaged");
    }
}

// `size` bytes of words from a fixed seed: compressible, many zstd blocks.
std::string wordy_content(std::size_t size, std::uint32_t seed) {
    // The fixed seed makes the content the same on every run. Words are 3 to 8 letters (3 + 0..5)
    // drawn from 'a' to 'l', separated by spaces.
    std::mt19937 random(seed);
    std::string content;
    // The loop overshoots by at most one 8-letter word plus a space, so size+16 covers it.
    content.reserve(size + 16);
    while (content.size() < size) {
        for (std::uint32_t letters = 3 + random() % 6; letters > 0; --letters)
            content += static_cast<char>('a' + random() % 12);
        content += ' ';
    }
    // Cuts the last word short so the length is exact, e.g. (6u << 20) + 5 = 6291461 bytes.
    content.resize(size);
    return content;
}

// What either form of a lookup gave, in one shape to compare: the content or
// the error's kind and text.
struct Outcome {
    // ok is true on success. text holds the content, or the error's display text.
    bool ok = false;
    std::string text;
    // io is true only when the error is the PatchError::Io alternative.
    bool io = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// One helper serves both calls: Result<void> from a store gives empty text on success, and a
// lookup gives its content as text.
template <class T>
Outcome outcome_of(const Result<T>& result) {
    if (result) {
        if constexpr (std::is_void_v<T>)
            return Outcome{true, {}, false};
        else
            return Outcome{true, std::string(as_text(*result)), false};
    }
    return Outcome{false, display_patch_error(result.error()),
                   std::holds_alternative<PatchError::Io>(result.error().value())};
}

TEST_F(PatchCacheTest, LookupWithAScratchAgreesWithThePlainOneInEveryCase) {
    // large is 6 MiB + 5 bytes; medium is 4 MiB - 1, which a case below labels as just below the
    // threshold.
    const Member large = compressed_member(wordy_content((6u << 20) + 5, 1));
    const Member medium = compressed_member(wordy_content((4u << 20) - 1, 2));
    const Member missing = compressed_member("never stored");
    for (const Member* stored : std::initializer_list<const Member*>{&member, &large, &medium})
        ASSERT_TRUE(cache_store(install.path(), stored->name, stored->content.size(), as_bytes(stored->frame)));
    // cut and halved are written directly with damaged frames (2 bytes missing, half missing) and
    // never stored.
    const Member cut = compressed_member(wordy_content((5u << 20) + 1, 3));
    test::write_file(cached(cut.name), cut.frame.substr(0, cut.frame.size() - 2));
    const Member halved = compressed_member(wordy_content(100'000, 4));
    test::write_file(cached(halved.name), halved.frame.substr(0, halved.frame.size() / 2));
    std::string upper = member.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A valid frame under the upper-case spelling of a real name, which lookup must still refuse
    // by name.
    test::write_file(cached(upper), member.frame);
    test::write_file(install / "outside", member.frame);

    struct Case {
        const char* what;
        std::string name;
        std::uint64_t size;
        Outcome expected;
    };
    const auto content = [](const Member& m) { return Outcome{true, m.content, false}; };
    // A damaged result is never an Io error.
    const auto damaged = [](const std::string& name) { return Outcome{false, "file " + name + " is damaged", false}; };
    const Case cases[] = {
        {"large", large.name, large.content.size(), content(large)},
        {"small after large", member.name, member.content.size(), content(member)},
        {"missing", missing.name, missing.content.size(),
         Outcome{false, cached(missing.name).string() + ": No such file or directory (os error 2)", true}},
        {"just below the threshold", medium.name, medium.content.size(), content(medium)},
        {"large, one byte short of the size asked", large.name, large.content.size() + 1, damaged(large.name)},
        {"small, one byte over the size asked", member.name, member.content.size() - 1, damaged(member.name)},
        {"large again", large.name, large.content.size(), content(large)},
        {"truncated large file", cut.name, cut.content.size(), damaged(cut.name)},
        {"small after a damaged one", member.name, member.content.size(), content(member)},
        {"truncated small file", halved.name, halved.content.size(), damaged(halved.name)},
        {"name in upper case", upper, member.content.size(), damaged(upper)},
        {"name leading out of the cache", "../outside", member.content.size(), damaged("../outside")},
        {"empty name", "", member.content.size(), damaged("")},
        {"name one digit short", member.name.substr(1), member.content.size(), damaged(member.name.substr(1))},
        {"medium last", medium.name, medium.content.size(), content(medium)},
    };
    // The same scratch is reused in case order: small after large, and a good member after a
    // damaged one. This checks that state left in the scratch never changes a later answer.
    CacheScratch scratch;  // one for the whole run, as the engine uses it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome plain = outcome_of(cache_lookup(install.path(), c.name, c.size));
        const Outcome with_scratch = outcome_of(cache_lookup(install.path(), c.name, c.size, scratch));
        // Only the first 200 characters are printed, because a content outcome can run to
        // megabytes.
        EXPECT_TRUE(plain == c.expected) << plain.text.substr(0, 200);
        // The scratch form must match the plain one exactly, error text and Io flag included.
        EXPECT_TRUE(with_scratch == plain) << with_scratch.text.substr(0, 200);
    }
    // The damaged files stay where they are.
    EXPECT_TRUE(fs::exists(cached(cut.name)));
    EXPECT_TRUE(fs::exists(cached(halved.name)));
}

TEST_F(PatchCacheTest, StoreWithAScratchAgreesWithThePlainOne) {
    const Member large = compressed_member(wordy_content((6u << 20) + 5, 5));
    const Member other = compressed_member("other content");
    struct Case {
        const char* what;
        std::string name;
        std::uint64_t size;
        std::string bytes;
        bool stored;
    };
    const Case cases[] = {
        {"large", large.name, large.content.size(), large.frame, true},
        {"small after large", member.name, member.content.size(), member.frame, true},
        {"large, one byte short", large.name, large.content.size() + 1, large.frame, false},
        {"large, truncated", large.name, large.content.size(), large.frame.substr(0, large.frame.size() - 1), false},
        {"large with garbage after", large.name, large.content.size(), large.frame + "xyz", false},
        {"content of another name", other.name, member.content.size(), member.frame, false},
        {"name that is not a digest", "../outside", member.content.size(), member.frame, false},
    };
    // One scratch serves all cases, while each case gets two fresh install folders so neither
    // store sees the other's files.
    MemberScratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder plain_install;
        ScratchFolder scratch_install;
        const Outcome plain = outcome_of(cache_store(plain_install.path(), c.name, c.size, as_bytes(c.bytes)));
        const Outcome with_scratch =
            outcome_of(cache_store(scratch_install.path(), c.name, c.size, as_bytes(c.bytes), scratch));
        EXPECT_EQ(plain.ok, c.stored) << plain.text;
        if (!c.stored) {
            EXPECT_EQ(plain.text, "file " + c.name + " is damaged");
        }
        EXPECT_TRUE(with_scratch == plain) << with_scratch.text;
        for (const ScratchFolder* folder : {&plain_install, &scratch_install}) {
            if (c.stored) {
                // On success, each folder holds exactly the frame bytes under the final name, and
                // no ".part" file.
                EXPECT_TRUE(test::read_file(*folder / "patch-cache" / c.name) == c.bytes);
                EXPECT_FALSE(fs::exists(*folder / "patch-cache" / (c.name + ".part")));
            } else {
                // A refused store leaves no cache folder behind.
                EXPECT_FALSE(fs::exists(*folder / "patch-cache"));
                // Shows that the "../outside" name created nothing next to the cache folder.
                EXPECT_FALSE(fs::exists(*folder / "outside"));
            }
        }
    }
}

}  // namespace
}  // namespace mb
