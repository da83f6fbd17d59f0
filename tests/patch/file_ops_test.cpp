/*
 * Exercises the patch file helpers: streamed SHA-256 hashing of files, replacing a file by writing
 * a sibling temporary and renaming it over the target, and parsing the content-version file of an
 * install folder. Every test works inside a fresh ScratchFolder. Error cases are compared as the
 * full display text, which names the path involved followed by the system message and number.
 * Tests needing real permission failures run the call unprivileged so mode bits and resource
 * limits take effect.
 */
#include "brondal-patch/file_ops.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "feed/sha256.hpp"
#include "tests/support/planted_link.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
std::string error_text(const Result<T>& result) {
    // A success becomes the text "no error", so a call that wrongly succeeds still shows a
    // readable mismatch instead of an empty expectation.
    return result ? std::string("no error") : display_patch_error(result.error());
}

class FileOpsTest : public ::testing::Test {
protected:
    ScratchFolder folder;
};

TEST_F(FileOpsTest, HashesFilesOfEverySizeAroundTheBlock) {
    struct Case {
        std::string_view name;
        std::size_t size;
    };
    // The sizes bracket the 1 MiB block: empty, one byte, exactly one block, one byte past it, and
    // three whole blocks, so each edge of the read loop is hashed.
    for (const Case c : {Case{"empty", 0}, Case{"one", 1}, Case{"block", 1 << 20}, Case{"block+1", (1 << 20) + 1},
                         Case{"three blocks", 3 << 20}}) {
        std::string content(c.size, '\0');
        // A position-dependent pattern means a dropped, repeated or reordered block changes the
        // digest, which a constant fill would hide.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4099);
        const fs::path file = folder.write(c.name, content);
        auto digest = hash_file_sha256(file);
        ASSERT_TRUE(digest) << error_text(digest);
        EXPECT_EQ(*digest, hash_bytes_sha256(content)) << c.name;
    }
    // Fixed hex digests check the file hash against constants rather than only against
    // hash_bytes_sha256, so a fault shared by both would still show.
    EXPECT_EQ(hash_file_sha256(folder.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Reuses the zero-length file written by the first loop case.
    EXPECT_EQ(hash_file_sha256(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FileOpsTest, HashingNamesThePathThatCouldNotBeRead) {
    // The error names the path that failed, then the system text and errno.
    EXPECT_EQ(error_text(hash_file_sha256(folder / "missing")),
              (folder / "missing").string() + ": No such file or directory (os error 2)");
    fs::create_directory(folder / "dir");
    EXPECT_EQ(error_text(hash_file_sha256(folder / "dir")),
              (folder / "dir").string() + ": Is a directory (os error 21)");
}

TEST_F(FileOpsTest, TemporarySiblingKeepsTheWholeName) {
    // The suffix is appended to the whole file name, so an extension is kept rather than replaced.
    EXPECT_EQ(temporary_sibling(folder / "ini/game.ini"), folder / "ini/game.ini.patch-tmp");
    EXPECT_EQ(temporary_sibling("noext"), "noext.patch-tmp");
}

TEST_F(FileOpsTest, WriteReplaceCreatesAndReplaces) {
    const fs::path target = folder / "a.txt";
    ASSERT_TRUE(write_replace_via_temp(target, std::string_view("first")));
    EXPECT_EQ(read_text(target), "first");
    // A temporary file left by an interrupted run is simply overwritten.
    folder.write("a.txt.patch-tmp", "left behind by an earlier run, and longer");
    const std::uint8_t bytes[] = {'s', 'e', 'c', 'o', 'n', 'd'};
    ASSERT_TRUE(write_replace_via_temp(target, bytes));
    EXPECT_EQ(read_text(target), "second");
    EXPECT_FALSE(fs::exists(temporary_sibling(target)));
    ASSERT_TRUE(write_replace_via_temp(target, std::string_view()));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// A symbolic link sitting at the temporary name must be replaced by a fresh file, so the file it
// points to stays unchanged and the target ends up a plain file.
TEST_F(FileOpsTest, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
    const fs::path target = folder.write("a.txt", "old");
    const test::PlantedLink planted(temporary_sibling(target));
    ASSERT_TRUE(write_replace_via_temp(target, std::string_view("new")));
    EXPECT_EQ(planted.victim_changes(), "");
    EXPECT_TRUE(test::is_plain_file(target));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_sibling(target))));
}

// A directory at the temporary name cannot be opened for writing; the call fails naming it, leaves
// it in place and leaves the target untouched.
TEST_F(FileOpsTest, AFolderAtTheTemporaryNameIsAnErrorNamingItAndStays) {
    const fs::path target = folder.write("a.txt", "old");
    fs::create_directory(temporary_sibling(target));
    EXPECT_EQ(error_text(write_replace_via_temp(target, std::string_view("new"))),
              temporary_sibling(target).string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(temporary_sibling(target)));
    EXPECT_EQ(read_text(target), "old");
}

// Here the temporary is written but the rename onto a non-empty directory fails; the error names
// the target and the temporary is removed afterwards.
TEST_F(FileOpsTest, FailedRenameNamesTheTargetAndLeavesNoTemporaryFile) {
    // A folder that holds something cannot be replaced by a file.
    folder.write("busy/inside.txt", "keep");
    const fs::path target = folder / "busy";
    auto written = write_replace_via_temp(target, std::string_view("new"));
    EXPECT_EQ(error_text(written), target.string() + ": Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(temporary_sibling(target)));
    EXPECT_EQ(read_text(folder / "busy/inside.txt"), "keep");
}

TEST_F(FileOpsTest, FailedWriteInAReadOnlyFolderLeavesTargetAndNoTemporaryFile) {
    const fs::path target = folder.write("ro/a.txt", "old");
    // The folder is opened to others and the subfolder made read-only, and the call runs
    // unprivileged, since a privileged process would not be stopped by the mode bits.
    folder.open_to_others();
    ::chmod((folder / "ro").c_str(), 0555);
    const std::string seen =
        test::run_unprivileged([&] { return error_text(write_replace_via_temp(target, std::string_view("new"))); });
    // The write fails first, so its error names the temporary file beside the target.
    EXPECT_EQ(seen, temporary_sibling(target).string() + ": Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(temporary_sibling(target)));
    EXPECT_EQ(read_text(target), "old");
}

TEST_F(FileOpsTest, FailedWriteRemovesItsTemporaryFile) {
    // The temporary file can be made but not filled: a file size limit of one byte.
    folder.open_to_others();
    // Full permissions let the unprivileged process create the temporary, so only the size limit
    // can stop it.
    fs::permissions(folder.path(), fs::perms::all);
    const std::string seen = test::run_unprivileged([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit one_byte{1, 1};
        ::setrlimit(RLIMIT_FSIZE, &one_byte);
        return error_text(write_replace_via_temp(folder / "a.txt", std::string_view("new")));
    });
    EXPECT_EQ(seen, (folder / "a.txt.patch-tmp").string() + ": File too large (os error 27)");
    EXPECT_FALSE(fs::exists(folder / "a.txt.patch-tmp"));
    // The target never existed and is not created when the write fails.
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
}

TEST_F(FileOpsTest, ReadsTheContentVersionFromTheFirstLine) {
    // Only the first line is read, trimmed of spaces, tabs and CR; leading zeros are accepted, and
    // a v10.N form maps to 1000 plus N, so v10.21 gives 1021 and a bare v10 gives 1000.
    const std::pair<std::string_view, std::uint32_t> cases[] = {
        {"1021", 1021},     {"1021\r\nbase\r\n", 1021},     {"1021\nanything at all", 1021},
        {"1021\r\n", 1021}, {"v10.21\r\n1021-a\r\n", 1021}, {" \t1021 \r\n", 1021},
        {"v10", 1000},      {"01021\n\n\n", 1021},
    };
    for (const auto& [content, expected] : cases) {
        folder.write("content-version.txt", content);
        auto version = read_content_version(folder.path());
        ASSERT_TRUE(version) << error_text(version);
        EXPECT_EQ(version->value, expected) << content;
    }
}

TEST_F(FileOpsTest, MissingContentVersionFileReadsAs1000) {
    // An absent file, or even an absent install folder, reads as version 1000 rather than an
    // error.
    auto version = read_content_version(folder.path());
    ASSERT_TRUE(version);
    EXPECT_EQ(version->value, 1000u);
    auto nowhere = read_content_version(folder / "no-install-here");
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->value, 1000u);
}

TEST_F(FileOpsTest, ContentVersionFailures) {
    const std::string path = (folder / "content-version.txt").string();
    // An empty first line shows as empty text before "is not", hence the double space; values
    // below 1000 are refused, and invalid UTF-8 anywhere in the file fails, even after a valid
    // first line.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", path + ":  is not a content version (1000 and up, or v10.N)"},
        {"\r\n1021\r\n", path + ":  is not a content version (1000 and up, or v10.N)"},
        {"999\r\nbase\r\n", path + ": 999 is not a content version (1000 and up, or v10.N)"},
        {"1021\r\nbase \xFF\r\n", path + ": stream did not contain valid UTF-8"},
        {"\xC0\xAF", path + ": stream did not contain valid UTF-8"},
    };
    for (const auto& [content, text] : cases) {
        folder.write("content-version.txt", content);
        EXPECT_EQ(error_text(read_content_version(folder.path())), text);
    }
    folder.write("content-version.txt", "");
    // A parse refusal and a decoding failure are different error kinds: the first is Wrapped, the
    // second Io.
    EXPECT_TRUE(std::holds_alternative<PatchError::Wrapped>(read_content_version(folder.path()).error().value()));
    folder.write("content-version.txt", "\xFF");
    EXPECT_TRUE(std::holds_alternative<PatchError::Io>(read_content_version(folder.path()).error().value()));
    fs::remove(folder / "content-version.txt");
    fs::create_directory(folder / "content-version.txt");
    // Reading a directory in place of the file reports the file's path with the system error.
    EXPECT_EQ(error_text(read_content_version(folder.path())), path + ": Is a directory (os error 21)");
}

// Two short lines are all the file ever holds: a large one is refused unread,
// not taken into memory several times over and shown whole in the error.
TEST_F(FileOpsTest, ContentVersionFileFarLargerThanTwoLinesIsRefused) {
    const std::string path = (folder / "content-version.txt").string();
    // Both a one-megabyte first line and a valid version followed by a megabyte of padding are
    // refused by size alone.
    for (const std::string& content : {std::string(1 << 20, '1'), "1021\r\nbase\r\n" + std::string(1 << 20, ' ')}) {
        folder.write("content-version.txt", content);
        EXPECT_EQ(error_text(read_content_version(folder.path())), path + ": File too large (os error 27)");
    }
    // A few thousand bytes of padding still fit under the limit, so ordinary whitespace does not
    // trigger the size refusal.
    folder.write("content-version.txt", "1021\r\n" + std::string(4000, ' ') + "\r\n");
    auto padded = read_content_version(folder.path());
    ASSERT_TRUE(padded) << error_text(padded);
    EXPECT_EQ(padded->value, 1021u);
}

}  // namespace
}  // namespace mb
