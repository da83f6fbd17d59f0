/*
 * Builds WDF archives with a test writer and checks how they are opened and read. The layout is a
 * 12-byte header, 16-byte directory entries of uid, offset, size and extra, and then member bytes.
 * Opening checks the signature, the entry count, each entry's end and repeated uids, and reports
 * the first fault found. Format faults name the archive's given name, while I/O faults name its
 * full path. Members are looked up by uid across a list of archives in order, and the size limit
 * is applied only when a member is read.
 */
#include "brondal-data/wdf_archive.hpp"

#include <gtest/gtest.h>

#include "brondal-data/path_hash.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/wdf_writer.hpp"

namespace mb {
namespace {

using test::ScratchFolder;
using test::WdfWriter;

// Turns an open result into text, so an expectation can compare against the exact error message.
std::string error_text(const Result<WdfArchive>& result) {
    return result ? std::string("no error") : display_patch_error(result.error());
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets a fresh scratch folder, and the archive path lies inside it.
class WdfArchiveTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::filesystem::path archive = folder / "data.wdf";
};

TEST_F(WdfArchiveTest, OpensAndReadsMembersByUid) {
    // The two path entries are stored under their path uids, and the raw uid 7 carries an extra
    // value of 99 that the directory keeps.
    WdfWriter().add("data/map/a.dds", "map bytes").add("ini/x.ini", "").add_uid(7, "seven", 99).write(archive);
    auto opened = open_wdf_archive("data.wdf", archive);
    ASSERT_TRUE(opened) << error_text(opened);
    EXPECT_EQ(opened->archive_path, archive);
    ASSERT_EQ(opened->entries.size(), 3u);
    ASSERT_TRUE(opened->entries.find(7));
    EXPECT_EQ(opened->entries.find(7)->extra, 99u);

    const WdfArchive archives[] = {std::move(*opened)};
    // The lookup uses a mixed-case path, whose uid equals that of the lowercase stored path. The
    // path text is used only to name the member in errors.
    auto member = read_wdf_member(archives, *wdf_path_uid("Data/Map/A.DDS"), "Data/Map/A.DDS");
    ASSERT_TRUE(member && *member);
    EXPECT_EQ(as_text(**member), "map bytes");
    auto empty = read_wdf_member(archives, *wdf_path_uid("ini/x.ini"), "ini/x.ini");
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());
    // An unknown uid is a success holding no member, not an error.
    auto absent = read_wdf_member(archives, 12345, "nothing");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
}

TEST_F(WdfArchiveTest, TooShortForTheHeaderIsAnIoErrorNamingThePath) {
    // Eleven bytes is one short of the 12-byte header, so the read fails as I/O and the message
    // names the full path.
    folder.write("data.wdf", std::string(11, 'P'));
    EXPECT_EQ(error_text(open_wdf_archive("data.wdf", archive)), archive.string() + ": unexpected end of file");
}

TEST_F(WdfArchiveTest, MissingFileIsAnIoErrorNamingThePath) {
    EXPECT_EQ(error_text(open_wdf_archive("data.wdf", archive)),
              archive.string() + ": No such file or directory (os error 2)");
}

TEST_F(WdfArchiveTest, RefusesOtherSignatures) {
    struct Case {
        std::string_view name;
        std::uint32_t signature;
        std::string_view text;
    };
    // The signature is shown as eight zero-padded hex digits, and the message starts with the name
    // given to open, not the path.
    const Case cases[] = {
        {"data.wdf", 0, "data.wdf: invalid WDF header: unexpected signature 0x00000000"},
        {"q7.wdf", 0x57444651, "q7.wdf: invalid WDF header: unexpected signature 0x57444651"},
        {"data.wdf", 0xABCDEF, "data.wdf: invalid WDF header: unexpected signature 0x00ABCDEF"},
    };
    for (const Case& c : cases) {
        WdfWriter().signature(c.signature).write(archive);
        EXPECT_EQ(error_text(open_wdf_archive(c.name, archive)), c.text);
    }
}

TEST_F(WdfArchiveTest, RefusesAnOversizedDirectoryBeforeReadingIt) {
    // The header claims more entries than the file could hold: the count is
    // refused first, so the read never happens.
    WdfWriter().entry_count(wdf_max_entries + 1).write(archive);
    // The oversized count is refused without any read, so the error is a size error and not an end
    // of file.
    EXPECT_EQ(error_text(open_wdf_archive("q7.wdf", archive)), "q7.wdf: directory exceeds 64 MiB");
    // One fewer is within bounds and so fails only at the read.
    WdfWriter().entry_count(wdf_max_entries).write(archive);
    EXPECT_EQ(error_text(open_wdf_archive("q7.wdf", archive)), archive.string() + ": unexpected end of file");
}

TEST_F(WdfArchiveTest, EmptyDirectoryMayPointAnywhere) {
    std::string bytes = WdfWriter().bytes();
    // Byte 8 lies in the header's directory offset field. With zero entries the offset is never
    // followed, so opening still succeeds.
    bytes[8] = '\xFF';  // directory offset far beyond the end
    folder.write("data.wdf", bytes);
    auto opened = open_wdf_archive("data.wdf", archive);
    ASSERT_TRUE(opened) << error_text(opened);
    EXPECT_TRUE(opened->entries.empty());
}

TEST_F(WdfArchiveTest, DirectoryRunningPastTheEndIsAnIoError) {
    // The header claims two entries but only one is written, so reading the directory runs out of
    // bytes.
    WdfWriter().add_uid(1, "x").entry_count(2).write(archive);
    EXPECT_EQ(error_text(open_wdf_archive("data.wdf", archive)), archive.string() + ": unexpected end of file");
}

TEST_F(WdfArchiveTest, EntriesMustEndWithinTheFile) {
    // Header and one directory entry: the file is 28 bytes long.
    WdfWriter().add_raw_entry({5, 0, 28, 0}).write(archive);
    EXPECT_TRUE(open_wdf_archive("data.wdf", archive));
    WdfWriter().add_raw_entry({5, 1, 28, 0}).write(archive);
    EXPECT_EQ(error_text(open_wdf_archive("data.wdf", archive)),
              "data.wdf: invalid WDF directory: entry 5 ends at 29, beyond 28");
    // Offset and size near 2^32 add up without wrapping.
    WdfWriter().add_raw_entry({6, 0xFFFFFFFF, 0xFFFFFFFF, 0}).write(archive);
    EXPECT_EQ(error_text(open_wdf_archive("data.wdf", archive)),
              "data.wdf: invalid WDF directory: entry 6 ends at 8589934590, beyond 28");
}

TEST_F(WdfArchiveTest, RefusesRepeatedUidsAndReportsTheFirstFaultInOrder) {
    WdfWriter().add_uid(9, "a").add_uid(9, "b").write(archive);
    EXPECT_EQ(error_text(open_wdf_archive("q7.wdf", archive)),
              "q7.wdf: invalid WDF directory: entry 9 appears more than once");
    // The end test of an entry comes before its duplicate test.
    WdfWriter().add_uid(9, "a").add_raw_entry({9, 0, 1000, 0}).write(archive);
    EXPECT_EQ(error_text(open_wdf_archive("q7.wdf", archive)),
              "q7.wdf: invalid WDF directory: entry 9 ends at 1000, beyond 45");
}

TEST_F(WdfArchiveTest, MembersOverlappingHeaderAndEachOtherAreRead) {
    // Entry 1 reads bytes 0 to 3, the signature. Entry 2 reads bytes 2 to 5: the signature's last
    // two bytes, then the low bytes of the little-endian entry count, 2.
    WdfWriter().add_raw_entry({1, 0, 4, 0}).add_raw_entry({2, 2, 4, 0}).write(archive);
    auto opened = open_wdf_archive("data.wdf", archive);
    ASSERT_TRUE(opened);
    const WdfArchive archives[] = {std::move(*opened)};
    EXPECT_EQ(as_text(**read_wdf_member(archives, 1, "a")), "PFDW");
    EXPECT_EQ(as_text(**read_wdf_member(archives, 2, "b")), std::string("DW\x02\0", 4));
}

// Archives are searched in list order. The empty archive holds nothing, data.wdf answers uid 1
// before q7.wdf, and uid 2 is found only in q7.wdf.
TEST_F(WdfArchiveTest, FirstArchiveHoldingTheUidAnswers) {
    WdfWriter().add_uid(1, "from data").write(folder / "data.wdf");
    WdfWriter().add_uid(1, "from q7").add_uid(2, "only q7").write(folder / "q7.wdf");
    WdfWriter().write(folder / "empty.wdf");
    std::vector<WdfArchive> archives;
    for (const char* name : {"empty.wdf", "data.wdf", "q7.wdf"})
        archives.push_back(*open_wdf_archive(name, folder / name));
    EXPECT_EQ(as_text(**read_wdf_member(archives, 1, "a")), "from data");
    EXPECT_EQ(as_text(**read_wdf_member(archives, 2, "b")), "only q7");
}

TEST_F(WdfArchiveTest, MembersUpTo128MiBAreRead) {
    // Sparse files: the big members cost no disk and read as zeros.
    const std::uint64_t length = 12 + 32 + std::uint64_t{wdf_max_member_size} + 1;
    WdfWriter()
        .add_raw_entry({1, 44, wdf_max_member_size, 0})
        .add_raw_entry({2, 44, wdf_max_member_size + 1, 0})
        .write(archive, length);
    auto opened = open_wdf_archive("data.wdf", archive);
    ASSERT_TRUE(opened) << error_text(opened);
    const WdfArchive archives[] = {std::move(*opened)};
    auto exact = read_wdf_member(archives, 1, "big/exact.dat");
    ASSERT_TRUE(exact && *exact);
    EXPECT_EQ((*exact)->size(), wdf_max_member_size);
    auto over = read_wdf_member(archives, 2, "big/over.dat");
    ASSERT_FALSE(over);
    // The size limit is applied at read time and names the member's path rather than the archive.
    EXPECT_EQ(display_patch_error(over.error()), "big/over.dat exceeds 128 MiB");
}

TEST_F(WdfArchiveTest, MemberCutShortAfterOpeningIsAnIoErrorOfTheArchive) {
    WdfWriter().add_uid(1, "twelve bytes").write(archive);
    auto opened = open_wdf_archive("data.wdf", archive);
    ASSERT_TRUE(opened);
    // 35 bytes is the header, one entry and 7 of the member's 12 bytes. The entry passed its end
    // test when opened, so only the read fails.
    std::filesystem::resize_file(archive, 35);
    const WdfArchive archives[] = {std::move(*opened)};
    auto member = read_wdf_member(archives, 1, "a");
    ASSERT_FALSE(member);
    EXPECT_EQ(display_patch_error(member.error()), archive.string() + ": unexpected end of file");
}

TEST(WdfError, DisplaysEachVariant) {
    // Each error variant has its own display form; Truncated shows the offset, the bytes needed
    // and the bytes available.
    EXPECT_EQ(display_wdf_error(wdf_error::InvalidPath{"a/../b"}), "invalid virtual path: a/../b");
    EXPECT_EQ(display_wdf_error(wdf_error::Truncated{"WDF directory", 32, 4, 0}),
              "truncated WDF directory at 32: need 4 bytes, have 0");
    EXPECT_EQ(display_wdf_error(wdf_error::Invalid{"WDF header", "x"}), "invalid WDF header: x");
}

}  // namespace
}  // namespace mb
