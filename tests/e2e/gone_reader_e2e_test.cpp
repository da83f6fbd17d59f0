// A caller whose standard streams cannot take the launcher's lines still
// reads its exit code, in every mode: `MarivoltBrondal ... 2>&1 | true`,
// `2>/dev/full`, `2>&-`.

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

using test::Destination;

// Gives each Destination a readable phrase for failure messages, so a failing run names where each
// stream went; the trailing "?" covers a value outside the four enumerators.
std::string_view name_of(Destination destination) {
    switch (destination) {
    case Destination::Captured: return "captured";
    case Destination::ReaderGone: return "a reader that has gone";
    case Destination::FullDevice: return "/dev/full";
    case Destination::Closed: return "closed";
    }
    return "?";
}

// The destinations that refuse the launcher's writes. Captured is left out because it is the one
// destination whose writes succeed, and the tests pair it with these as the stream that still
// works.
constexpr Destination unwritable[] = {Destination::ReaderGone, Destination::FullDevice, Destination::Closed};

// Each test gets LauncherRunTest's signer, scratch folder, empty install folder and release path,
// and is skipped when the launcher does not trust the demo signer.
class GoneReader : public LauncherRunTest {
protected:
    // Runs `program` with standard output going to `out` and standard error
    // to `err`, and no proxy taken from the environment.
    test::ProcessResult run_with(const fs::path& program, const std::vector<std::string>& arguments,
                                 Destination out, Destination err, test::RunOptions options = {}) {
        // The program's path becomes argv[0] and the arguments follow it, the form
        // test::run_process takes.
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        options.out = out;
        options.err = err;
        // Appends rather than assigns, so names a caller already put in options.unset_env stay
        // unset as well; clearing all six spellings keeps the test machine's proxy settings out of
        // every run.
        options.unset_env.insert(options.unset_env.end(), {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                                           "HTTP_PROXY", "http_proxy"});
        return test::run_process(argv, options);
    }

    test::ProcessResult run_without_reader(const fs::path& program, const std::vector<std::string>& arguments,
                                           test::RunOptions options = {}) {
        // Both streams go to a reader that has gone, as in `... 2>&1 | true`.
        return run_with(program, arguments, Destination::ReaderGone, Destination::ReaderGone, std::move(options));
    }
};

// Standard output goes to each unwritable destination in turn, and standard error goes either to
// the same place or to a captured pipe. That gives six pairings; each of the eight cases must end
// with its own code under each of them, 48 runs in all.
TEST_F(GoneReader, EveryExitCodeStillReachesTheCaller) {
    test::build_release(release, sample_release(), signer);
    const auto a_file = scratch.write("a-file", "not a folder");
    struct Case {
        std::vector<std::string> arguments;
        int code;
    };
    // The expected codes are 2, 1 and 0. A run whose code was lost to a failed write would show as
    // a mismatch in every group, whichever code it should have had.
    const Case cases[] = {
        {{"--bogus"}, 2},
        {{"--check", "--feed"}, 2},
        {{"--feed", "http://example.com/live/", "--check"}, 2},
        {{"--prepare-folder", (a_file / "games").string()}, 1},
        {{"--feed", (scratch / "no-feed").string(), "--install", install.string(), "--check"}, 1},
        {{"--feed", (scratch / "no-feed").string(), "--install", install.string(), "--update"}, 1},
        {{"--feed", release.string(), "--install", install.string(), "--check"}, 0},
        // Stage and progress lines on standard output all along the job.
        {{"--feed", release.string(), "--install", install.string(), "--update"}, 0},
    };
    for (const auto out : unwritable) {
        // With {out, Captured}, standard error either shares standard output's fate or is the only
        // stream still read.
        for (const auto err : {out, Destination::Captured}) {
            for (const auto& c : cases) {
                const auto result = run_with(MB_LAUNCHER_EXE, c.arguments, out, err);
                EXPECT_EQ(result.exit_code, c.code) << fmt::format("{}; standard output {}, standard error {}",
                                                                   fmt::join(c.arguments, " "), name_of(out),
                                                                   name_of(err));
            }
        }
    }
}

// The window's failure line is the only line such a run writes.
TEST_F(GoneReader, AWindowWithoutADisplayEndsWithOne) {
    test::build_release(release, sample_release(), signer);
    test::RunOptions options;
    // Assigns rather than appends, so only the two display variables are cleared here; run_with
    // then adds the proxy names. With neither display variable set, the window has nothing to open
    // on.
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    // A first run with both streams captured shows that the failure line really is written, so the
    // later runs are known to lose it.
    const auto seen = run_with(MB_LAUNCHER_EXE, {"--feed", release.string(), "--install", install.string()},
                               Destination::Captured, Destination::Captured, options);
    ASSERT_EQ(seen.exit_code, 1) << seen.err;
    ASSERT_TRUE(seen.err.starts_with("no display for the window")) << seen.err;
    // Only standard error is made unwritable, since that is where the failure line goes; the code
    // must still be 1.
    for (const auto err : unwritable) {
        const auto result = run_with(MB_LAUNCHER_EXE, {"--feed", release.string(), "--install", install.string()},
                                     Destination::Captured, err, options);
        EXPECT_EQ(result.exit_code, 1) << "standard error " << name_of(err);
    }
}

TEST_F(GoneReader, TheWindowOpensAfterASelfUpdateWarning) {
    // The test needs a program named MarivoltBrondal-observed beside the launcher under test. It
    // is copied into the scratch folder and run in the launcher's place.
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
    // The copy sits in a folder of its own under scratch, so the self-update acts on the copy and
    // never on the built executable.
    const auto launcher = scratch / "app/MarivoltBrondal";
    fs::create_directories(launcher.parent_path());
    fs::copy_file(observed, launcher);
    fs::create_directories(scratch / "home");

    const auto state_file = scratch / "window-state.txt";
    test::RunOptions options;
    // HOME points into the scratch folder, so whatever the run writes under the home folder stays
    // in the test's scratch folder.
    options.env = {{"MB_WINDOW_CLOSE_ON_JOB", "check"},
                   {"MB_WINDOW_STATE_FILE", state_file.string()},
                   {"HOME", (scratch / "home").string()}};
    // timeout passes on the launcher's exit code when it ends within 120 seconds and kills it with
    // SIGKILL otherwise. An exit code of 0 therefore means the launcher itself ended successfully,
    // with both streams writing to a gone reader.
    const auto result = run_without_reader(
        "/usr/bin/timeout", {"-s", "KILL", "120", launcher.string(), "--feed", release.string(), "--install",
                             install.string()},
        options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::exists(state_file)) << "the window never painted a frame";
}

}  // namespace
}  // namespace mb::e2e
