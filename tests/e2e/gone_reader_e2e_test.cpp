// A caller that pipes the launcher's lines into a reader which has gone still
// reads its exit code, in every mode: `MarivoltBrondal ... 2>&1 | true`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/support/virtual_display.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

class GoneReader : public LauncherRunTest {
protected:
    test::ProcessResult run_without_reader(const fs::path& program, const std::vector<std::string>& arguments,
                                           test::RunOptions options = {}) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        options.reader_gone = true;
        return test::run_process(argv, options);
    }
};

TEST_F(GoneReader, EveryExitCodeStillReachesTheCaller) {
    test::build_release(release, sample_release(), signer);
    const auto a_file = scratch.write("a-file", "not a folder");
    struct Case {
        std::vector<std::string> arguments;
        int code;
    };
    const Case cases[] = {
        {{"--bogus"}, 2},
        {{"--check", "--feed"}, 2},
        {{"--feed", "http://example.com/live/", "--check"}, 2},
        {{"--prepare-folder", (a_file / "games").string()}, 1},
        {{"--feed", (scratch / "no-feed").string(), "--install", install.string(), "--check"}, 1},
        {{"--feed", release.string(), "--install", install.string(), "--check"}, 0},
    };
    for (const auto& c : cases) {
        const auto result = run_without_reader(MB_LAUNCHER_EXE, c.arguments);
        EXPECT_EQ(result.exit_code, c.code) << fmt::format("{}", fmt::join(c.arguments, " "));
    }
}

TEST_F(GoneReader, TheWindowOpensAfterASelfUpdateWarning) {
    const fs::path observed = fs::path(MB_LAUNCHER_EXE).parent_path() / "MarivoltBrondal-observed";
    ASSERT_TRUE(fs::exists(observed)) << observed;
    test::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();

    // A newer launcher whose pack table is missing: the self-update warns on
    // standard error before the window exists.
    auto spec = sample_release();
    spec.launcher->version = "1.0.1";
    spec.launcher->files = {{"MarivoltBrondal", "another build"}};
    test::build_release(release, spec, signer);
    fs::remove(release / "launcher/files.table.json");
    const auto launcher = scratch / "app/MarivoltBrondal";
    fs::create_directories(launcher.parent_path());
    fs::copy_file(observed, launcher);
    fs::create_directories(scratch / "home");

    const auto state_file = scratch / "window-state.txt";
    test::RunOptions options;
    options.env = {{"MB_WINDOW_CLOSE_ON_JOB", "check"},
                   {"MB_WINDOW_STATE_FILE", state_file.string()},
                   {"HOME", (scratch / "home").string()}};
    const auto result = run_without_reader(
        "/usr/bin/timeout", {"-s", "KILL", "120", launcher.string(), "--feed", release.string(), "--install",
                             install.string()},
        options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::exists(state_file)) << "the window never painted a frame";
}

}  // namespace
}  // namespace mb::e2e
