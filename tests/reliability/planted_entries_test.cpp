// A prepared install folder is writable by a whole group, so anyone in it can
// plant entries where the launcher works: links at the names it creates,
// pointing at their own files elsewhere, and a FIFO or a link to a device
// where a game file belongs. The launcher writes through none of them, waits
// on none, and the repair puts a plain file in each one's place.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/reliability/game_release_fixture.hpp"
#include "tests/support/planted_link.hpp"

namespace mb::test::reliability {
namespace {

class PlantedEntries : public GameReleaseForTheLauncher {
protected:
    // A run that would block for ever is ended after a minute, and fails.
    ProcessResult run(const std::string& mode) const {
        return run_process({"/usr/bin/timeout", "-s", "KILL", "60", MB_LAUNCHER_EXE, "--feed", release(), "--install",
                            install().string(), mode});
    }
};

TEST_F(PlantedEntries, LinksAtTheNamesTheUpdateCreatesAreReplacedNotWrittenThrough) {
    install_base(install(), spec_);
    // The third patch rewrites big/world.bin, the second patch readme.txt.
    const PlantedLink temporary(install() / "big/world.bin.patch-tmp");
    const PlantedLink readme_temporary(install() / "readme.txt.patch-tmp");
    const PlantedLink part(install() / "patch-cache" / (sha256_of("readme, replaced") + ".part"));

    const auto updated = run("--update");
    EXPECT_EQ(updated.exit_code, 0) << updated.err;
    for (const PlantedLink* planted : {&temporary, &readme_temporary, &part})
        EXPECT_EQ(planted->victim_changes(), "");
    EXPECT_TRUE(is_plain_file(install() / "big/world.bin"));
    EXPECT_TRUE(is_plain_file(install() / "readme.txt"));
    EXPECT_EQ(install_problems(install(), expected_), "");
}

TEST_F(PlantedEntries, AFifoAndALinkToADeviceAreFilesThatDiffer) {
    const auto installed = run("--repair");
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    // Program files, which --check hashes, and a game file, which only the repair does.
    const std::vector<fs::path> planted = {install() / "bin/helper.dll", install() / "PlayMarivolt.exe",
                                           install() / "sound/wave1.ogg"};
    fs::remove(planted[0]);
    ASSERT_EQ(::mkfifo(planted[0].c_str(), 0666), 0);
    fs::remove(planted[1]);
    fs::create_symlink("/dev/zero", planted[1]);
    fs::remove(planted[2]);
    ASSERT_EQ(::mkfifo(planted[2].c_str(), 0666), 0);

    const auto checked = run("--check");
    EXPECT_EQ(checked.exit_code, 0) << checked.err;

    const auto repaired = run("--repair");
    EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("3 files put right"), std::string::npos) << repaired.out;
    for (const fs::path& path : planted) EXPECT_TRUE(is_plain_file(path)) << path;
    EXPECT_EQ(install_problems(install(), expected_), "");
}

}  // namespace
}  // namespace mb::test::reliability
