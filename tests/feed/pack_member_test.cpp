/*
 * Checks how pack members are turned back into file content: zstd data is decompressed against an
 * expected size and a SHA-256 name, and any mismatch or broken data is expected to give the one
 * text "file <name> is damaged". Members from 1,000 bytes to over 9 MiB, in many frame shapes, are
 * built once per size and cached. Each is tried both into a fresh result and through a
 * MemberScratch reused across members. Further tests pick members out of a pack by their table
 * slice, load a release's pack table against its digest, and fold base files and patch manifests
 * into the map of expected files.
 */
#include "feed/pack_member.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to check the window a frame declares
#include <zstd.h>

#include "feed/expected_file.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

using test::sha256_of;
using test::zstd_frame;
using test::zstd_frame_without_size;

// Expects a failure and returns its display text. On an unexpected success it returns an empty
// string, so the comparison that follows fails as well.
std::string error_text(const Result<Bytes>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : display_patch_error(result.error());
}

// Lets the tests work in text; the compressed data is passed to decompress_member as bytes.
Result<Bytes> decompress(std::string_view compressed, std::string_view name, std::uint64_t size) {
    return decompress_member(as_bytes(compressed), name, size);
}

// 20,000 bytes, half patterned and half a run of "z", named by its own SHA-256 as a member is.
const std::string content = test::patterned_content(10'000) + std::string(10'000, 'z');
const std::string name = sha256_of(content);

TEST(DecompressMember, GivesTheContentWhenSizeAndDigestHold) {
    // Both a frame that declares its content size and one that does not.
    for (const std::string& member : {zstd_frame(content), zstd_frame_without_size(content)}) {
        auto got = decompress(member, name, content.size());
        ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
        EXPECT_EQ(as_text(*got), content);
    }
}

TEST(DecompressMember, TwoFramesWhoseSizesAddUpPass) {
    // Split at 7,000 bytes, so the frames' declared sizes of 7,000 and 13,000 add up to the
    // expected 20,000.
    const std::string member = zstd_frame(content.substr(0, 7000)) + zstd_frame(content.substr(7000));
    auto got = decompress(member, name, content.size());
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);

    const std::string mixed = zstd_frame(content.substr(0, 7000)) + zstd_frame_without_size(content.substr(7000));
    EXPECT_TRUE(decompress(mixed, name, content.size()).has_value());
}

TEST(DecompressMember, EveryFaultIsTheOneDamageMessage) {
    const std::string damaged = "file " + name + " is damaged";
    const std::string frame = zstd_frame(content);
    struct Case {
        std::string_view what;
        std::string member;
        std::string name;
        std::uint64_t size;
    };
    // The cases cover sizes off by one in either direction, with and without a declared size, and
    // a name that is not the content's digest. They include the right digest in upper case,
    // showing the name is compared exactly, and data that is not zstd, cut short, or followed by
    // garbage or an extra frame.
    const Case cases[] = {
        {"one byte more than expected", frame, name, content.size() - 1},
        {"one byte less than expected", frame, name, content.size() + 1},
        {"undeclared and too large for the expected size", zstd_frame_without_size(content), name,
         content.size() - 1},
        {"undeclared and short", zstd_frame_without_size(content), name, content.size() + 1},
        {"right content, another name", frame, sha256_of("other"), content.size()},
        {"name in upper case", frame, [] {
             std::string upper = name;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }(), content.size()},
        {"not zstd", "plain text, not a frame", name, content.size()},
        {"cut frame", frame.substr(0, frame.size() - 3), name, content.size()},
        {"frame and garbage", frame + "xyz", name, content.size()},
        {"two frames, one byte too many", frame + zstd_frame("!"), name, content.size()},
    };
    // The expected text names the member as it was given, even when that name is the wrong one.
    for (const auto& c : cases)
        EXPECT_EQ(error_text(decompress(c.member, c.name, c.size)), "file " + c.name + " is damaged") << c.what;
}

// One frame that holds the raw bytes "tiny" but declares `declared` bytes of content.
std::string frame_declaring(std::uint64_t declared) {
    std::string frame = "\x28\xb5\x2f\xfd";  // magic number
    frame += '\xe0';                            // single segment, 8-byte content size
    // The size is written low byte first, eight bytes in all.
    for (int i = 0; i < 8; ++i) frame += static_cast<char>(declared >> (8 * i));
    frame += std::string("\x21\x00\x00", 3);  // last block, raw, 4 bytes
    return frame + "tiny";
}

TEST(DecompressMember, ADeclaredSizeAboveTheExpectedIsRefusedBeforeAnyOutput) {
    // A terabyte is never allocated: the header alone refuses the member.
    const std::string name = sha256_of("tiny");
    EXPECT_EQ(error_text(decompress(frame_declaring(std::uint64_t{1} << 40), name, 4)), "file " + name + " is damaged");

    // Two frames each within the expected size, together above it.
    const std::string half(600, 'h');
    const std::string two = zstd_frame(half) + zstd_frame(half);
    // Each 600-byte frame is within 1,000 on its own, but their total of 1,200 is not. The same
    // pair passes when 1,200 is expected.
    EXPECT_FALSE(decompress(two, sha256_of(half + half), 1000).has_value());
    EXPECT_TRUE(decompress(two, sha256_of(half + half), 1200).has_value());
}

TEST(DecompressMember, AnEmptyContentHasItsOwnFrame) {
    // An empty content still comes in a frame and is named by the digest of the empty string. The
    // result is an empty buffer.
    auto got = decompress(zstd_frame(""), sha256_of(""), 0);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
}

// Members large enough to be hashed while they decompress (4 MiB and up)
// take another path through zstd than smaller ones; every case below runs on
// both sides of that size.

// `size` bytes of words drawn from a fixed seed: it compresses to a fraction,
// yet spans many zstd blocks and, when large, several input steps.
std::string wordy_content(std::size_t size, std::uint32_t seed) {
    // Seeded, so each run builds the same content for a given size.
    std::mt19937 random(seed);
    std::vector<std::string> words(2000);
    for (std::string& word : words) {
        // Words are 3 to 10 letters long, and 2,000 of them recur often enough that the text
        // compresses to under half, as checked below.
        word.resize(3 + random() % 8);
        for (char& c : word) c = static_cast<char>('a' + random() % 26);
    }
    std::string content;
    // A word and its space add at most 11 bytes to a string shorter than size. The length
    // therefore stays below size + 16, and the loop never reallocates.
    content.reserve(size + 16);
    while (content.size() < size) (content += words[random() % words.size()]) += ' ';
    // Trims the last word so the length is exactly size.
    content.resize(size);
    return content;
}

std::size_t checked(std::size_t zstd_result) {
    // Turns a zstd error code into an exception, so a failed helper stops the test instead of
    // yielding a bad frame.
    if (ZSTD_isError(zstd_result)) throw std::runtime_error(ZSTD_getErrorName(zstd_result));
    return zstd_result;
}

// One frame compressed in pieces without a pledged size, so that its header
// declares no content size; `window_log` 0 leaves zstd's own window.
std::string streamed_frame(std::string_view content, int window_log = 0) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    checked(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 1));
    if (window_log != 0) checked(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log));
    // compressBound covers the worst case for the whole content, and CStreamOutSize adds room for
    // what the end step flushes. The output buffer therefore never fills, and every call can make
    // progress.
    std::string frame(ZSTD_compressBound(content.size()) + ZSTD_CStreamOutSize(), '\0');
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    constexpr std::size_t piece = 64 << 10;
    // Feeds the content in 64 KiB pieces, pushing each until zstd has taken all its bytes.
    for (std::size_t at = 0; at < content.size(); at += piece) {
        ZSTD_inBuffer in{content.data() + at, std::min(piece, content.size() - at), 0};
        while (in.pos < in.size) checked(ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_continue));
    }
    ZSTD_inBuffer end{nullptr, 0, 0};
    // With ZSTD_e_end, zstd returns how much is still to flush; 0 means the frame is complete.
    while (checked(ZSTD_compressStream2(context.get(), &out, &end, ZSTD_e_end)) != 0) {
    }
    // Shrinks the buffer to the bytes actually written.
    frame.resize(out.pos);
    return frame;
}

ZSTD_frameHeader header_of(std::string_view frame) {
    ZSTD_frameHeader header{};
    // ZSTD_getFrameHeader returns 0 on success, a positive count when it needs more bytes, or an
    // error code. Anything but 0 throws.
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0) throw std::runtime_error("no frame header");
    return header;
}

// A member's content with its name and the frames tried on it.
struct LargeMember {
    std::string content;
    std::string name;
    std::string frame;        // one frame declaring its size
    std::string two_frames;   // two frames whose declared sizes add up
    std::string undeclared;   // one frame without its size
    std::string two_undeclared;
    std::string wide_window;  // without its size, declaring a 2^28 window
    std::string widest_window;  // the same frame declaring a window of 3.75 GiB
    std::string mixed;        // a frame with its size, then one without
    std::size_t first_of_two = 0;  // compressed bytes of the first of `two_frames`
};

const LargeMember& member_of_size(std::size_t size) {
    // Built members are kept for the whole run, keyed by size, since each costs several
    // compressions of megabytes. References stay valid because std::map does not move its nodes.
    static std::map<std::size_t, LargeMember> made;
    auto found = made.find(size);
    if (found != made.end()) return found->second;
    LargeMember member;
    // The size doubles as the seed, so each size gets different words.
    member.content = wordy_content(size, static_cast<std::uint32_t>(size));
    member.name = sha256_of(member.content);
    member.frame = zstd_frame(member.content);
    const std::string_view content = member.content;
    // The two-frame forms split at a third; for 4 MiB, 4,194,304 / 3 gives a first frame holding
    // 1,398,101 bytes.
    const std::size_t cut = size / 3;
    const std::string first = zstd_frame(content.substr(0, cut));
    // Recorded so a test can cut two_frames back to its first frame alone.
    member.first_of_two = first.size();
    member.two_frames = first + zstd_frame(content.substr(cut));
    member.undeclared = streamed_frame(content);
    member.two_undeclared = streamed_frame(content.substr(0, cut)) + streamed_frame(content.substr(cut));
    member.wide_window = streamed_frame(content, 28);
    // A frame without its size keeps its window descriptor right after the
    // frame header descriptor: exponent 21 (2^31) and mantissa 7 give 3.75 GiB.
    member.widest_window = member.undeclared;
    member.widest_window[5] = static_cast<char>(0xAF);
    member.mixed = first + streamed_frame(content.substr(cut));
    return made.emplace(size, std::move(member)).first->second;
}

class DecompressMemberBySize : public ::testing::TestWithParam<std::size_t> {
protected:
    // Looked up in the cache when the fixture is built, so only the first test of each size pays
    // for building it.
    const LargeMember& member = member_of_size(GetParam());
};

TEST_P(DecompressMemberBySize, TheFramesAreWhatTheyClaimToBe) {
    // Checks the helpers themselves before the decompression tests rely on them.
    EXPECT_EQ(ZSTD_getFrameContentSize(member.frame.data(), member.frame.size()), member.content.size());
    EXPECT_EQ(ZSTD_getFrameContentSize(member.undeclared.data(), member.undeclared.size()),
              ZSTD_CONTENTSIZE_UNKNOWN);
    const ZSTD_frameHeader wide = header_of(member.wide_window);
    EXPECT_EQ(wide.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_EQ(wide.windowSize, std::uint64_t{1} << 28);  // above the default streaming limit of 2^27
    EXPECT_EQ(header_of(member.widest_window).windowSize, std::uint64_t{15} << 28);  // above any streaming limit
    // Over 100,000 compressed bytes means the frame spans many blocks, and under half the content
    // means the words did compress.
    EXPECT_GT(member.frame.size(), 100'000u);             // many blocks
    EXPECT_LT(member.frame.size(), member.content.size() / 2);
}

TEST_P(DecompressMemberBySize, EveryFormOfAGoodMemberGivesItsContent) {
    const std::pair<std::string_view, const std::string*> forms[] = {
        {"one frame", &member.frame},
        {"two frames whose sizes add up", &member.two_frames},
        {"one frame without its size", &member.undeclared},
        {"two frames without their sizes", &member.two_undeclared},
        {"a 2^28 window and no size", &member.wide_window},
        {"a 3.75 GiB window and no size", &member.widest_window},
        {"a frame with its size, one without", &member.mixed},
    };
    MemberScratch scratch;  // shared: each member overwrites the last one's content
    for (const auto& [what, compressed] : forms) {
        SCOPED_TRACE(what);
        // The form without a scratch and the form with one must give the same content for every
        // frame shape.
        auto owned = decompress_member(as_bytes(*compressed), member.name, member.content.size());
        ASSERT_TRUE(owned.has_value()) << display_patch_error(owned.error());
        EXPECT_TRUE(as_text(*owned) == member.content);

        auto viewed = decompress_member(as_bytes(*compressed), member.name, member.content.size(), scratch);
        ASSERT_TRUE(viewed.has_value()) << display_patch_error(viewed.error());
        EXPECT_TRUE(as_text(*viewed) == member.content);
    }
}

TEST_P(DecompressMemberBySize, EveryFaultIsTheDamageMessageFromBothForms) {
    const std::string& frame = member.frame;
    const std::string other_name = sha256_of("other");
    struct Case {
        std::string_view what;
        std::string member;
        std::string name;
        std::uint64_t size;
    };
    const std::uint64_t size = member.content.size();
    // Each fault is tried at each size. The faults are wrong sizes for declared, undeclared and
    // wide-window frames, a wrong name, data cut at the end or in half, a missing second frame,
    // and bytes after a complete frame, including a bare frame magic.
    const Case cases[] = {
        {"one byte more than expected", frame, member.name, size - 1},
        {"one byte less than expected", frame, member.name, size + 1},
        {"undeclared, one byte more than expected", member.undeclared, member.name, size - 1},
        {"undeclared, one byte less than expected", member.undeclared, member.name, size + 1},
        {"two undeclared frames, one byte more", member.two_undeclared, member.name, size - 1},
        {"wide window, one byte less", member.wide_window, member.name, size + 1},
        {"right content, another name", frame, other_name, size},
        {"undeclared, another name", member.undeclared, other_name, size},
        {"last byte cut", frame.substr(0, frame.size() - 1), member.name, size},
        {"undeclared, last bytes cut", member.undeclared.substr(0, member.undeclared.size() - 3), member.name, size},
        {"cut in half", frame.substr(0, frame.size() / 2), member.name, size},
        {"second frame missing", member.two_frames.substr(0, member.first_of_two), member.name, size},
        {"three bytes of garbage after", frame + "xyz", member.name, size},
        {"a frame's magic after", frame + "\x28\xb5\x2f\xfd", member.name, size},
        {"text after", frame + std::string(100, 'g'), member.name, size},
        {"undeclared, garbage after", member.undeclared + "xyz", member.name, size},
        {"wide window, garbage after", member.wide_window + std::string(100, 'g'), member.name, size},
    };
    MemberScratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = "file " + c.name + " is damaged";
        EXPECT_EQ(error_text(decompress_member(as_bytes(c.member), c.name, c.size)), damaged);

        // A good member first, so that the scratch holds the right content when the damaged one comes.
        ASSERT_TRUE(decompress_member(as_bytes(frame), member.name, size, scratch).has_value());
        // The damaged member must still fail even though the scratch already holds exactly the
        // content it names.
        auto viewed = decompress_member(as_bytes(c.member), c.name, c.size, scratch);
        ASSERT_FALSE(viewed.has_value());
        EXPECT_EQ(display_patch_error(viewed.error()), damaged);
    }
}

// One size just below 4 MiB, one exactly at it and one above (6 MiB + 5), so both paths and the
// boundary between them are tried.
INSTANTIATE_TEST_SUITE_P(AroundTheThreshold, DecompressMemberBySize,
                         ::testing::Values((4u << 20) - 1, 4u << 20, (6u << 20) + 5),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Names each instance by its side of the 4 MiB threshold.
                             return info.param < (4u << 20) ? "below_4MiB"
                                    : info.param == (4u << 20) ? "at_4MiB"
                                                               : "above_4MiB";
                         });

TEST(MemberScratch, OneScratchServesMembersOfEverySizeInTurn) {
    const LargeMember& large = member_of_size((6u << 20) + 5);
    const LargeMember& small = member_of_size((4u << 20) - 1);
    const LargeMember& tiny = member_of_size(1000);
    const LargeMember& larger = member_of_size((9u << 20) + 7);
    MemberScratch scratch;
    // The mixed order makes the scratch serve a smaller member after a larger one and a larger one
    // after a smaller one. It also reuses the scratch for sizes already seen.
    for (const LargeMember* member : {&large, &small, &tiny, &larger, &small, &large}) {
        SCOPED_TRACE(member->content.size());
        // Both a declared and an undeclared frame for each size.
        for (const std::string* compressed : {&member->frame, &member->undeclared}) {
            auto got = decompress_member(as_bytes(*compressed), member->name, member->content.size(), scratch);
            ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
            EXPECT_EQ(got->size(), member->content.size());
            EXPECT_TRUE(as_text(*got) == member->content);
        }
    }
}

TEST(MemberScratch, ADamagedMemberAfterAGoodOneIsDamaged) {
    const LargeMember& large = member_of_size((6u << 20) + 5);
    const LargeMember& small = member_of_size((4u << 20) - 1);
    MemberScratch scratch;
    for (const LargeMember* member : {&large, &small}) {
        SCOPED_TRACE(member->content.size());
        ASSERT_TRUE(decompress_member(as_bytes(member->frame), member->name, member->content.size(), scratch));
        // Three quarters of the undeclared frame, so the input ends part way through the frame.
        const std::string cut = member->undeclared.substr(0, member->undeclared.size() * 3 / 4);
        auto damaged = decompress_member(as_bytes(cut), member->name, member->content.size(), scratch);
        ASSERT_FALSE(damaged.has_value());
        EXPECT_EQ(display_patch_error(damaged.error()), "file " + member->name + " is damaged");
        // And the scratch is as good as before.
        auto again = decompress_member(as_bytes(member->frame), member->name, member->content.size(), scratch);
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(as_text(*again) == member->content);
    }
}

class ExtractFromPack : public ::testing::Test {
protected:
    // Members are placed after a 7-byte "lead-in", so no slice starts at 0.
    std::string first = "first member";
    std::string second = test::patterned_content(5000, 7);
    std::string pack;
    PackTable table;

    void SetUp() override {
        pack = "lead-in";
        for (const std::string* member : {&first, &second}) {
            const std::string frame = zstd_frame(*member);
            // Each slice starts where the pack ended before its frame was appended. The first
            // starts at 7, and the second follows the first frame and ends the pack.
            table[sha256_of(*member)] = Slice{pack.size(), frame.size()};
            pack += frame;
        }
    }

    Result<Bytes> extract(std::string_view member, std::uint64_t size) {
        return extract_from_pack(as_bytes(pack), table, member, size);
    }
};

TEST_F(ExtractFromPack, TakesAMemberByItsName) {
    auto got = extract(sha256_of(second), second.size());
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), second);
}

TEST_F(ExtractFromPack, ARangeEndingAtThePacksEndIsInside) {
    // The second slice ends exactly at pack.size(), where at + len equals the pack's length.
    ASSERT_EQ(table[sha256_of(second)].at + table[sha256_of(second)].len, pack.size());
    EXPECT_TRUE(extract(sha256_of(second), second.size()).has_value());
}

TEST_F(ExtractFromPack, MissingNamesAndRangesOutsideThePackAreNotInIt) {
    const std::string name = sha256_of(second);
    EXPECT_EQ(error_text(extract(sha256_of("absent"), 6)), "the pack has no file " + sha256_of("absent"));

    table[name].len += 1;  // one byte past the end
    EXPECT_EQ(error_text(extract(name, second.size())), "the pack has no file " + name);

    table[name] = Slice{std::numeric_limits<std::uint64_t>::max() - 2, 5};  // at + len overflows
    // max − 2 plus 5 wraps to 2 in 64-bit unsigned arithmetic, and the member must still be
    // reported as not in the pack.
    EXPECT_EQ(error_text(extract(name, second.size())), "the pack has no file " + name);
}

TEST(LoadPack, ReadsTheCheckedTableWithACopyOfTheReference) {
    test::ScratchFolder folder;
    test::ReleaseSpec spec;
    // A base release at version 1000 with two files, built by the test support into a scratch
    // folder and signed with a numbered test key.
    spec.base = test::BaseSpec{1000, {{"a", "alpha"}, {"b", "beta"}}};
    const auto built = test::build_release(folder / "release", spec, test::TestSigner::numbered(1));
    // Installs into folder/install and reads the release from folder/release.
    const JobContext context{folder / "install", ReleaseSource{location::Folder{folder / "release"}},
                             std::make_shared<TransferControl>(), {}};

    const PackRef& ref = built.feed.base->pack;
    auto loaded = load_pack(context, ref);
    ASSERT_TRUE(loaded.has_value()) << display_patch_error(loaded.error());
    // The loaded pack carries a reference equal to the one requested. Its table holds one slice
    // per base file, keyed by the SHA-256 of that file's content.
    EXPECT_EQ(loaded->pack, ref);
    EXPECT_EQ(loaded->table.size(), 2u);
    EXPECT_TRUE(loaded->table.contains(sha256_of("alpha")));

    // clone_pack_ref gives an equal copy. Only its table digest is then changed, so the refusal
    // comes from the table not matching that digest.
    PackRef wrong = clone_pack_ref(ref);
    EXPECT_EQ(wrong, ref);
    wrong.table_sha256 = sha256_of("x");
    auto refused = load_pack(context, wrong);
    ASSERT_FALSE(refused.has_value());
    // The message begins with the table's name from the reference.
    EXPECT_EQ(display_patch_error(refused.error()), ref.table + ": downloaded table differs from the feed");
}

FileEntry entry(std::string path, FileKind kind, std::string_view content) {
    // No source, no sections and no base digest; the size and digest come from content.
    return FileEntry{std::move(path), kind, "", content.size(), sha256_of(content), {}, std::nullopt};
}

TEST(ExpectedFileMap, TheLastRecordForAPathDecides) {
    // The base holds a mixed-case path that p1 removes under its lower-case spelling.
    const std::vector<BaseFile> base = {{"Data/Map.dat", 3, sha256_of("map")}, {"keep.txt", 4, sha256_of("keep")}};
    const std::vector<Patch> manifests = {
        Patch{"p1", ContentVersion{1001}, ContentVersion{1000},
              {entry("data/map.dat", FileKind::Removed, "ignored"), entry("new.txt", FileKind::Removed, "")}},
        Patch{"p2", ContentVersion{1002}, ContentVersion{1001}, {entry("NEW.txt", FileKind::New, "again")}},
    };
    // Patches apply in order: p1 removes new.txt, then p2 adds NEW.txt. Keys are lower-cased,
    // while each entry keeps the path spelling of the record that decided it: "data/map.dat" from
    // the removal and "NEW.txt" from p2. A removal gives no digest and size 0, whatever content
    // its record names.
    const auto map = expected_file_map(base, manifests);
    const ExpectedFileMap expected = {
        {"data/map.dat", ExpectedFile{"data/map.dat", std::nullopt, 0}},
        {"keep.txt", ExpectedFile{"keep.txt", sha256_of("keep"), 4}},
        {"new.txt", ExpectedFile{"NEW.txt", sha256_of("again"), 5}},
    };
    EXPECT_EQ(map, expected);
}

TEST(ExpectedFileMap, FoldsOnlyAToZAndNormalisesNothingElse) {
    // Only ASCII letters are folded. Ä and ä stay separate, as do backslash and slash, and the
    // empty path and "../x" are kept, so all six base files get their own key.
    const std::vector<BaseFile> base = {{"\xc3\x84.dat", 1, "a"},  {"\xc3\xa4.dat", 1, "b"},
                                        {"ini\\gamesetup.ini", 1, "c"}, {"ini/gamesetup.ini", 1, "d"},
                                        {"", 0, "e"},                    {"../x", 1, "short"}};
    const auto map = expected_file_map(base, {});
    EXPECT_EQ(map.size(), base.size());
    EXPECT_EQ(map.at("../x").sha256, "short");
    // The key folds A–Z to a–z and leaves every other byte as it is, including the two-byte Ä.
    EXPECT_EQ(expected_file_key("ABC-xyz/\xc3\x84"), "abc-xyz/\xc3\x84");
    EXPECT_TRUE(expected_file_map({}, {}).empty());
}

TEST(ExpectedFileMap, KeysAreOrderedByTheirBytes) {
    const std::vector<BaseFile> base = {{"b", 1, "x"}, {"\xc3\xa4", 1, "x"}, {"a/b", 1, "x"}, {"a", 1, "x"}};
    std::vector<std::string> keys;
    for (const auto& [key, file] : expected_file_map(base, {})) keys.push_back(key);
    // Byte order puts "a" before "a/b" before "b". The UTF-8 ä comes last, because its first byte
    // is above 0x7f.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a/b", "b", "\xc3\xa4"}));
}

}  // namespace
}  // namespace mb
