// The built launcher replacing itself with a newer build from the feed, run
// from a copy so that the build's own executable stays as it is.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

class SelfUpdate : public testing::Test {
protected:
    void SetUp() override {
        if (!launcher_trusts(signer)) GTEST_SKIP() << "the launcher was built with a release key of its own";
        fs::create_directories(install);
        fs::create_directories(app);
        fs::copy_file(MB_LAUNCHER_EXE, launcher);
        fs::permissions(launcher, static_cast<fs::perms>(0755));
        running = test::read_file(launcher);
        // Still a launcher that runs, yet other bytes than the running one.
        newer = running + "\nnewer build";
    }

    test::ReleaseSpec release_with_launcher(std::string version, std::string executable) {
        auto spec = sample_release();
        spec.launcher->version = std::move(version);
        spec.launcher->files = {{"MarivoltBrondal", std::move(executable)}};
        // The launcher is large; the fastest level keeps these runs short.
        spec.zstd_level = 1;
        return spec;
    }

    test::ProcessResult run(const std::string& feed, const std::vector<std::string>& mode) {
        std::vector<std::string> args{"--feed", feed, "--install", install.string()};
        args.insert(args.end(), mode.begin(), mode.end());
        return run_launcher(launcher, args);
    }

    test::TestSigner signer = release_signer();
    test::ScratchFolder scratch;
    fs::path release = scratch / "release";
    fs::path install = scratch / "install";
    fs::path app = scratch / "app";
    fs::path launcher = app / "MarivoltBrondal";
    std::string running;
    std::string newer;
};

TEST_F(SelfUpdate, UpdateSwapsInTheNewBuildAndReturnsItsExitCode) {
    // A stand-in for the newer build that tells what it found and how it was started.
    test::write_file(scratch / "expected-old", running);
    const std::string stand_in =
        "#!/bin/sh\n"
        "d=$(dirname \"$0\")\n"
        "cmp -s \"$d/MarivoltBrondal.old\" \"$d/../expected-old\" && echo old-is-the-previous-build\n"
        "printf '[%s]' \"$@\"; echo\n"
        "exit 7\n";
    test::build_release(release, release_with_launcher("1.0.1", stand_in), signer);

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 7);
    EXPECT_EQ(update.err, "");
    EXPECT_EQ(update.out, "old-is-the-previous-build\n[--feed][" + release.string() + "][--install][" +
                              install.string() + "][--update]\n");

    EXPECT_EQ(test::read_file(launcher), stand_in);
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    EXPECT_EQ(test::read_file(app / "MarivoltBrondal.old"), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    // Nothing ran the job but the stand-in.
    EXPECT_TRUE(fs::is_empty(install));
}

TEST_F(SelfUpdate, TheRestartedLauncherRunsTheJobAndClearsTheOldFile) {
    const auto built = test::build_release(release, release_with_launcher("1.0.1", newer), signer);

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    const auto lines = lines_of(update.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), status_line_for(1000, 1002, 2, fresh_download_bytes(built.feed), true));
    EXPECT_EQ(lines.back(), status_line_for(1002, 1002, 0, 0, false));
    expect_install_holds(install, sample_install());

    // The restarted launcher is the next start: it removed the previous build
    // and, its own bytes being the feed's, updated nothing again.
    EXPECT_EQ(test::read_file(launcher), newer);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));

    const auto check = run(release.string(), {"--check"});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(check.out, status_line_for(1002, 1002, 0, 0, false) + "\n");
    EXPECT_EQ(test::read_file(launcher), newer);
}

TEST_F(SelfUpdate, CheckNeverUpdatesTheLauncher) {
    test::build_release(release, release_with_launcher("2", "another build"), signer);
    const auto check = run(release.string(), {"--check"});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(test::read_file(launcher), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
}

TEST_F(SelfUpdate, VersionsThatAreNotNewerLeaveTheLauncherAlone) {
    for (const auto* version : {"1.0.0", "1.0", "0.9.9", "", "x1"}) {
        fs::remove_all(release);
        test::build_release(release, release_with_launcher(version, "another build"), signer);
        const auto update = run(release.string(), {"--update"});
        EXPECT_EQ(update.exit_code, 0) << version << ": " << update.err;
        EXPECT_EQ(test::read_file(launcher), running) << version;
        EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old")) << version;
    }
}

TEST_F(SelfUpdate, ANewerVersionWithTheRunningBytesIsNotDownloaded) {
    test::build_release(release, release_with_launcher("1.0.1", running), signer);
    test::TestHttpServer server(release);

    const auto update = run(server.base_url(), {"--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(server.count("launcher/files.pack"), 0U);
    EXPECT_EQ(server.count("launcher/files.table.json"), 0U);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
}

TEST_F(SelfUpdate, AFailedSelfUpdateWarnsAndRunsTheJobWithTheRunningLauncher) {
    test::build_release(release, release_with_launcher("1.0.1", "another build"), signer);
    fs::remove(release / "launcher/files.table.json");

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 0);
    EXPECT_EQ(update.err, "launcher update: " + (release / "launcher/files.table.json").string() +
                              ": No such file or directory (os error 2)\n");
    EXPECT_EQ(lines_of(update.out).back(), status_line_for(1002, 1002, 0, 0, false));
    EXPECT_EQ(test::read_file(launcher), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
}

TEST_F(SelfUpdate, RemoveOriginalDeletesTheCopyTheLauncherCameFrom) {
    // The first-install flow: the launcher copied into the install folder runs
    // with the path of the file it was copied from.
    const auto original = scratch / "Downloads/MarivoltBrondal";
    fs::create_directories(original.parent_path());
    fs::copy_file(launcher, original);
    const auto differing = scratch / "Downloads/MarivoltBrondal-other";
    test::write_file(differing, running + "x");
    test::build_release(release, sample_release(), signer);
    // A slow feed keeps the run going while the clean-up thread works.
    test::TestHttpServer server(release);
    server.slow_body("feed.json", 1024, std::chrono::milliseconds(150), 2);

    const auto check = run(server.base_url(), {"--check", "--remove-original", original.string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_FALSE(fs::exists(original));

    const auto other = run(server.base_url(), {"--check", "--remove-original", differing.string()});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_TRUE(fs::exists(differing));
    EXPECT_TRUE(fs::exists(launcher));
}

}  // namespace
}  // namespace mb::e2e
