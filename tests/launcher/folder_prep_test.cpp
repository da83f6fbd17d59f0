// Preparing an install folder, removing the original launcher copy and the
// file a self-update left behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "launcher/folder_prep.hpp"
#include "platform/spawn.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

// What `stream` received, for a tmpfile opened by the test.
std::string contents(std::FILE* stream) {
    // The flush pushes buffered output into the file and the rewind moves back to its start, so
    // every byte written so far is read.
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[256];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
    return text;
}

fs::path script(const test::ScratchFolder& folder, std::string_view name, std::string_view body) {
    const auto path = folder.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    // Mode 0755 lets the script be run as the ACL tool.
    fs::permissions(path, static_cast<fs::perms>(0755));
    return path;
}

TEST(PrepareFolder, FolderNamesNeverReadAsOptions) {
    // The "--" ends the options, so a folder named "-R" is taken as a path. The grant gives the
    // users group rwX on the folder and the same as a default for what is made inside it.
    EXPECT_EQ(acl_grant_arguments("-R"),
              (std::vector<std::string>{"-m", "g:users:rwX,d:g:users:rwX", "--", "-R"}));
}

TEST(PrepareFolder, CreatesTheFolderAndGrantsTheUsersGroup) {
    // Skipped on a system without the tool.
    if (!fs::exists(acl_tool)) GTEST_SKIP() << acl_tool << " is not installed";
    test::ScratchFolder scratch;
    const auto folder = scratch / "Games/Marivolt Brondal";
    std::FILE* err = std::tmpfile();

    // Exit code 0 and nothing written to the error stream; missing parents such as "Games" are
    // made too.
    EXPECT_EQ(prepare_folder_with(folder.string(), acl_tool, err), 0);
    EXPECT_EQ(contents(err), "");
    std::fclose(err);
    ASSERT_TRUE(fs::is_directory(folder));

    // getfacl must show both the access entry and the default entry for the users group.
    platform::ProcessSpec getfacl{"getfacl", {"--omit-header", "--absolute-names", folder.string()}, {}, {}, true};
    const auto acl = platform::spawn_and_read_output(getfacl);
    ASSERT_TRUE(acl && acl->exit_code == 0);
    EXPECT_NE(acl->out.find("\ngroup:users:rwx\n"), std::string::npos) << acl->out;
    EXPECT_NE(acl->out.find("\ndefault:group:users:rwx\n"), std::string::npos) << acl->out;

    // Preparing it again is no error: the folder is there and the grant repeats.
    std::FILE* again = std::tmpfile();
    EXPECT_EQ(prepare_folder_with(folder.string(), acl_tool, again), 0);
    std::fclose(again);
}

TEST(PrepareFolder, FailuresPrintOneLineAndGiveExitCode1) {
    test::ScratchFolder scratch;
    const auto refusing = script(scratch, "refusing-tool", "exit 5");
    const auto blocker = scratch.write("a-file", "not a folder");
    struct Case {
        std::string folder;
        fs::path tool;
        std::string expected;
    };
    // A tool that exits 5, a tool that does not exist (os error 2), and a folder that would lie
    // below a regular file (os error 20). Each gives exit code 1 and a single line.
    const Case cases[] = {
        {(scratch / "refused").string(), refusing, "setfacl refused " + (scratch / "refused").string() + "\n"},
        {(scratch / "no tool").string(), scratch / "missing-tool",
         "setfacl: No such file or directory (os error 2)\n"},
        {(blocker / "inside").string(), refusing, (blocker / "inside").string() + ": Not a directory (os error 20)\n"},
    };
    for (const auto& c : cases) {
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(prepare_folder_with(c.folder, c.tool, err), 1) << c.folder;
        EXPECT_EQ(contents(err), c.expected);
        std::fclose(err);
    }
    // The folder is made before the tool is asked.
    EXPECT_TRUE(fs::is_directory(scratch / "refused"));
}

class RemoveOriginal : public testing::Test {
protected:
    test::ScratchFolder scratch;
    fs::path running = scratch.write("install/MarivoltBrondal", "launcher build 1.0.0");
    // The same RemovalAttempts value is passed to every removal in these tests.
    static constexpr RemovalAttempts quick{3, std::chrono::milliseconds(1)};
};

TEST_F(RemoveOriginal, RemovesAByteIdenticalCopy) {
    const auto original = scratch.write("Downloads/MarivoltBrondal", "launcher build 1.0.0");
    // A byte-identical file at another path is removed; the running file stays.
    EXPECT_TRUE(remove_copy_of_executable(original, running, quick));
    EXPECT_FALSE(fs::exists(original));
    EXPECT_TRUE(fs::exists(running));
}

TEST_F(RemoveOriginal, KeepsEverythingThatIsNotACopy) {
    const auto differs = scratch.write("Downloads/MarivoltBrondal", "launcher build 1.0.1");
    fs::create_symlink(running, scratch / "link-to-running");
    const fs::path cases[] = {
        differs,                                  // one byte differs
        running,                                  // the running file itself
        scratch / "install/./MarivoltBrondal",    // the same, spelled otherwise
        scratch / "install//MarivoltBrondal",     // and again
        scratch / "link-to-running",              // reached through a link
        scratch / "Downloads/absent",             // nothing there
    };
    // Each case returns false: different content, the running file under other spellings, reached
    // through a link, or nothing at that path.
    for (const auto& path : cases) EXPECT_FALSE(remove_copy_of_executable(path, running, quick)) << path;
    EXPECT_TRUE(fs::exists(differs));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::is_symlink(scratch / "link-to-running"));
}

TEST_F(RemoveOriginal, AFolderRelativeSpellingOfTheRunningFileIsKept) {
    const auto here = fs::current_path();
    // A relative name resolves against the current folder, which here holds the running file; the
    // folder is restored before the checks.
    fs::current_path(scratch / "install");
    const bool removed = remove_copy_of_executable("MarivoltBrondal", running, quick);
    fs::current_path(here);
    EXPECT_FALSE(removed);
    EXPECT_TRUE(fs::exists(running));
}

TEST(RemoveOldExecutable, RemovesTheOldCompanionOnlyAndIgnoresItsAbsence) {
    test::ScratchFolder scratch;
    const auto exe = scratch.write("MarivoltBrondal", "new build");
    scratch.write("MarivoltBrondal.old", "previous build");
    scratch.write("MarivoltBrondal.new", "a download");

    // Only "<exe>.old" is removed; "<exe>.new" stays.
    remove_old_executable_beside(exe);
    EXPECT_FALSE(fs::exists(scratch / "MarivoltBrondal.old"));
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(fs::exists(scratch / "MarivoltBrondal.new"));

    remove_old_executable_beside(exe);  // nothing left to remove: no complaint
    remove_old_executable_beside(scratch / "missing-folder/MarivoltBrondal");

    // The previous build started by hand is the running launcher: it stays.
    const auto previous = scratch.write("MarivoltBrondal.old", "previous build");
    // When the given executable is itself the ".old" file, it is kept.
    remove_old_executable_beside(previous);
    EXPECT_TRUE(fs::exists(previous));
}

}  // namespace
}  // namespace mb
