/*
 * Checks the platform file helpers against real entries made in a scratch folder: attribute lookup
 * through links, listing folder names as UTF-8, replaceability as another user, removing folders,
 * whole-file writes, copies and reads, and offset and buffered reads through ReadOnlyFile and
 * read_file_into. Each fixture test builds its own links, FIFOs and folders, calls one helper at a
 * time and compares the result or error code. Errors are matched against std::errc values or
 * against the helpers' own not_a_regular_file and unexpected_end_of_file codes.
 */
#include "platform/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Google Test builds a new fixture for each TEST_F, so every test starts with its own
// ScratchFolder.
class FilesTest : public ::testing::Test {
protected:
    ScratchFolder folder;
};

TEST_F(FilesTest, AttributesFollowLinks) {
    folder.write("file.txt", "12345");
    fs::create_directory(folder / "dir");
    fs::create_symlink("file.txt", folder / "to-file");
    fs::create_symlink("dir", folder / "to-dir");
    fs::create_symlink("nowhere", folder / "dangling");

    // The link is followed, so the size is that of file.txt, 5 bytes from "12345", and the entry
    // is not reported as a name surrogate.
    const auto file = attributes_following_links(folder / "to-file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, EntryKind::File);
    EXPECT_EQ(file->size, 5u);
    EXPECT_FALSE(file->name_surrogate);
    EXPECT_EQ(attributes_following_links(folder / "to-dir")->kind, EntryKind::Folder);
    // A character device is neither file nor folder, so it falls to Other.
    EXPECT_EQ(attributes_following_links("/dev/null")->kind, EntryKind::Other);
    // A dangling link, a missing name and a path through a regular file all give no attributes.
    EXPECT_FALSE(attributes_following_links(folder / "dangling"));
    EXPECT_FALSE(attributes_following_links(folder / "missing"));
    EXPECT_FALSE(attributes_following_links(folder / "file.txt/below"));
}

TEST_F(FilesTest, ListingLeavesOutNamesThatAreNotUtf8) {
    folder.write("a.txt", "");
    // The lone byte 0xE9 is not valid UTF-8, so only the Latin-1 name below is expected to drop
    // out.
    folder.write("\xC3\xA9.txt", "");  // é
    folder.write("caf\xE9.txt", "");   // Latin-1
    fs::create_directory(folder / "Sub");
    auto names = list_folder_utf8(folder.path());
    ASSERT_TRUE(names);
    // Folder order is not fixed, so the names are sorted; "Sub" comes before "a.txt" and the
    // two-byte name comes last, since bytes compare as unsigned.
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{"Sub", "a.txt", "\xC3\xA9.txt"}));
    EXPECT_EQ(list_folder_utf8(folder / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, ReplaceableWhenTheFolderIsWritable) {
    const fs::path open_file = folder.write("open/a.txt", "");
    const fs::path locked_file = folder.write("locked/a.txt", "");
    // The unprivileged user must be able to reach both folders; only the folder's write permission
    // differs between them.
    folder.open_to_others();
    ::chmod((folder / "open").c_str(), 0777);
    ::chmod((folder / "locked").c_str(), 0555);
    const std::string seen = test::run_unprivileged([&] {
        const auto open = check_replaceable(open_file);
        const auto locked = check_replaceable(locked_file);
        // Both outcomes are folded into one string because the unprivileged run hands back a
        // single value.
        return std::string(open ? "yes" : "no") + "|" + (locked ? "yes" : locked.error().message());
    });
    EXPECT_EQ(seen, "yes|Permission denied");
}

TEST_F(FilesTest, RemovesOnlyEmptyFolders) {
    folder.write("full/a.txt", "");
    fs::create_directory(folder / "empty");
    // A folder with content is refused with directory_not_empty rather than emptied.
    EXPECT_EQ(remove_empty_folder(folder / "full").error(), std::errc::directory_not_empty);
    EXPECT_TRUE(remove_empty_folder(folder / "empty"));
    EXPECT_FALSE(fs::exists(folder / "empty"));
}

TEST_F(FilesTest, WritesCopiesAndReadsWholeFiles) {
    // The zero byte shows that lengths come from the span, not from a terminator.
    const std::uint8_t bytes[] = {'n', 'e', 'w', 0, 1};
    ASSERT_TRUE(write_file(folder / "a.bin", bytes));
    folder.write("b.bin", "older and longer");
    ASSERT_TRUE(copy_file_replacing(folder / "a.bin", folder / "b.bin"));
    // The copy replaces all 16 bytes of the longer b.bin, and the 5-byte limit is just enough; a
    // limit of 4 gives file_too_large.
    EXPECT_EQ(read_file(folder / "b.bin", 5), std::string("new\0\x01", 5));
    EXPECT_EQ(read_file(folder / "b.bin", 4).error(), std::errc::file_too_large);
    EXPECT_EQ(read_file(folder / "missing", 5).error(), std::errc::no_such_file_or_directory);
    // Missing parent folders are not created.
    EXPECT_EQ(write_file(folder / "no/such/folder", bytes).error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, WritesANewFileInThePlaceOfWhateverNonFolderStoodThere) {
    const fs::path outside = folder.write("outside/victim", "not to be written");
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    fs::create_symlink(outside, folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    // A link is what a file may take the place of; a FIFO is not, but it goes all the same.
    EXPECT_EQ(file_or_link_at(folder / "link"), true);
    EXPECT_EQ(file_or_link_at(folder / "fifo").error(), not_a_regular_file());
    for (const char* name : {"link", "fifo"}) {
        // The link and the FIFO are each replaced by a new regular file; the link's target outside
        // is left as it was.
        ASSERT_TRUE(write_file(folder / name, bytes)) << name;
        EXPECT_EQ(fs::symlink_status(folder / name).type(), fs::file_type::regular) << name;
        EXPECT_EQ(read_file(folder / name, 64), "new");
    }
    EXPECT_EQ(read_file(outside, 64), "not to be written");
    EXPECT_EQ(file_or_link_at(folder / "missing"), false);

    fs::create_directory(folder / "dir");
    // A folder at the name is refused and stays a folder.
    EXPECT_EQ(write_file(folder / "dir", bytes).error(), std::errc::is_a_directory);
    EXPECT_EQ(file_or_link_at(folder / "dir").error(), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(folder / "dir"));
}

TEST_F(FilesTest, OpensOnlyFilesForReading) {
    folder.write("file", "x");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_symlink("file", folder / "to-file");
    fs::create_directory(folder / "dir");
    // A link to a regular file opens it (size 1), while a FIFO and a link to /dev/zero are refused
    // as not regular files.
    EXPECT_EQ(ReadOnlyFile::open(folder / "to-file")->size(), 1u);
    EXPECT_EQ(ReadOnlyFile::open(folder / "fifo").error(), not_a_regular_file());
    EXPECT_EQ(ReadOnlyFile::open(folder / "zero").error(), not_a_regular_file());
    EXPECT_EQ(ReadOnlyFile::open(folder / "dir").error(), std::errc::is_a_directory);
    EXPECT_EQ(not_a_regular_file().message(), "not a regular file");
}

TEST_F(FilesTest, ReadsExactlyAtAnOffset) {
    folder.write("f", "0123456789");
    auto file = ReadOnlyFile::open(folder / "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    std::uint8_t part[4];
    ASSERT_TRUE(file->read_exact_at(6, part));
    EXPECT_EQ(std::string(part, part + 4), "6789");
    // From offset 7 only 3 of the 4 bytes remain, so the read fails as an unexpected end instead
    // of returning a short count.
    EXPECT_EQ(file->read_exact_at(7, part).error(), unexpected_end_of_file());
    EXPECT_EQ(unexpected_end_of_file().message(), "unexpected end of file");
    // Reads at an offset leave the sequential position alone.
    std::uint8_t start[3];
    // The sequential read still starts at 0, so the earlier offset reads did not move the
    // position.
    ASSERT_EQ(file->read(start), 3u);
    EXPECT_EQ(std::string(start, start + 3), "012");
}

TEST_F(FilesTest, ReadsWholeFilesIntoTheFrontOfAReusedBuffer) {
    const std::string small = "0123456789";
    std::string large(300'000, '\0');
    // The bytes vary along the file, so a shifted or short read would not compare equal.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    folder.write("empty", "");
    folder.write("small", small);
    folder.write("large", large);
    const auto front = [](const std::vector<std::uint8_t>& buffer, std::size_t size) {
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    };

    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(read_file_into(folder / "empty", buffer), 0u);

    // A small file into a larger buffer: the buffer keeps its size, the bytes come first.
    buffer.assign(1000, 0xAA);
    // The buffer holds 1000 bytes of 0xAA; the returned count, 10, marks how much of its front is
    // the file.
    auto got = read_file_into(folder / "small", buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, small.size());
    EXPECT_EQ(front(buffer, *got), small);
    EXPECT_EQ(buffer.size(), 1000u);

    // A file larger than the buffer: it grows to hold all of it.
    got = read_file_into(folder / "large", buffer);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, large.size());
    EXPECT_GE(buffer.size(), large.size());
    EXPECT_TRUE(front(buffer, *got) == large);
    // The grown size is kept so the next file can fill the buffer to the byte.
    const std::size_t grown = buffer.size();

    // A file that fills the buffer exactly, and one that is the empty file again.
    const std::string exact(grown, 'e');
    folder.write("exact", exact);
    got = read_file_into(folder / "exact", buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, exact.size());
    EXPECT_TRUE(front(buffer, *got) == exact);

    // Reading an empty file returns 0 and does not shrink the buffer.
    const std::size_t before_empty = buffer.size();
    EXPECT_EQ(read_file_into(folder / "empty", buffer), 0u);
    EXPECT_EQ(buffer.size(), before_empty);
    got = read_file_into(folder / "small", buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(front(buffer, *got), small);

    // Files the size cannot be known of ahead are read to their end all the same.
    std::vector<std::uint8_t> fresh;
    // Files under /proc report a size of 0 yet have content, so the read goes on to end of file.
    got = read_file_into("/proc/self/status", fresh);
    ASSERT_TRUE(got);
    EXPECT_GT(*got, 0u);
    EXPECT_NE(front(fresh, *got).find("Name:"), std::string::npos);

    EXPECT_EQ(read_file_into(folder / "missing", buffer).error(), std::errc::no_such_file_or_directory);
    // The error equals no_such_file_or_directory and also carries the raw ENOENT value.
    EXPECT_EQ(read_file_into(folder / "missing", buffer).error().value(), ENOENT);
    EXPECT_FALSE(read_file_into(folder.path(), buffer));  // a folder is no file
}

}  // namespace
}  // namespace mb::platform
