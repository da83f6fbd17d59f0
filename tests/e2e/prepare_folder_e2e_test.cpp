// --prepare-folder as the window's elevated run uses it.

#include <gtest/gtest.h>
#include <unistd.h>

#include "launcher/folder_prep.hpp"
#include "platform/spawn.hpp"
#include "tests/e2e/launcher_run.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

TEST(PrepareFolder, CreatesTheFolderGrantsTheUsersGroupAndLooksAtNothingElse) {
    if (!fs::exists(acl_tool)) GTEST_SKIP() << acl_tool << " is not installed";
    test::ScratchFolder scratch;
    const auto folder = scratch / "Games/Marivolt Brondal";

    // A feed that start-up would refuse: the preparation never looks at it.
    const auto run = run_launcher(MB_LAUNCHER_EXE, {"--feed", "http://example.com/live/", "--prepare-folder",
                                                    folder.string(), "--update"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::is_directory(folder));

    const auto acl = platform::spawn_and_read_output({"getfacl", {"--omit-header", "--absolute-names", folder.string()},
                                                      {}, {}, true});
    ASSERT_TRUE(acl && acl->exit_code == 0);
    EXPECT_NE(acl->out.find("\ngroup:users:rwx\n"), std::string::npos) << acl->out;
    EXPECT_NE(acl->out.find("\ndefault:group:users:rwx\n"), std::string::npos) << acl->out;
    // Nothing but the folder was made.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(PrepareFolder, ARefusalOfTheToolGivesExitCode1) {
    if (!fs::exists(acl_tool)) GTEST_SKIP() << acl_tool << " is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "needs a folder that belongs to someone else";
    test::ScratchFolder scratch;
    scratch.open_to_others();
    const auto folder = scratch / "belongs-to-root";
    fs::create_directory(folder);

    // An ordinary user may not change the rights on root's folder.
    const auto outcome = test::run_unprivileged([&] {
        const auto run = run_launcher(MB_LAUNCHER_EXE, {"--prepare-folder", folder.string()});
        return std::to_string(run.exit_code) + "\n" + run.err;
    });
    EXPECT_TRUE(outcome.starts_with("1\n")) << outcome;
    // The tool's own complaint comes first, on the stream it inherited.
    EXPECT_TRUE(outcome.ends_with("\nsetfacl refused " + folder.string() + "\n")) << outcome;
}

TEST(PrepareFolder, AFolderThatCannotBeMadeGivesExitCode1) {
    test::ScratchFolder scratch;
    scratch.write("a-file", "not a folder");
    const auto inside = scratch / "a-file/inside";
    const auto run = run_launcher(MB_LAUNCHER_EXE, {"--prepare-folder", inside.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, inside.string() + ": Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace mb::e2e
