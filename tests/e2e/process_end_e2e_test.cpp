// A finished run ends with its own exit code whatever the threads it leaves
// behind are doing: the clean-up thread hashing, the window's worker at a job.
// Each case runs many short processes a few at a time, so that the end meets
// those threads at every stage of their work.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/virtual_display.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

// Runs `count` processes, four at a time; `run(i)` runs the i-th.
std::vector<test::ProcessResult> run_many(int count, const std::function<test::ProcessResult(int)>& run) {
    std::vector<test::ProcessResult> results(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 4; ++lane)
        lanes.emplace_back([&] {
            for (int i = next++; i < count; i = next++) results[static_cast<std::size_t>(i)] = run(i);
        });
    for (auto& lane : lanes) lane.join();
    return results;
}

// The runs that did not end with their code; -1 is a run a signal ended.
std::string runs_off_their_code(const std::vector<test::ProcessResult>& results,
                                const std::function<int(int)>& expected_code) {
    std::string off;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const int expected = expected_code(static_cast<int>(i));
        if (results[i].exit_code != expected)
            off += fmt::format("run {} ended with {} instead of {}: {}\n", i, results[i].exit_code, expected,
                               results[i].err);
    }
    return off;
}

class ProcessEnd : public LauncherRunTest {};

TEST_F(ProcessEnd, QuickChecksEndWithTheirCodeWhileTheCleanUpThreadHashes) {
    test::build_release(release, sample_release(), signer);
    // One byte longer than the launcher: the clean-up thread hashes both files
    // in full at every run and never removes this copy.
    const auto copy = scratch / "MarivoltBrondal-copy";
    test::write_file(copy, test::read_file(MB_LAUNCHER_EXE) + "x");
    const auto no_feed = scratch / "no-feed";
    fs::create_directories(no_feed);
    // Every third check fails, so that a failure's code has to come through too.
    const auto code_of = [](int run) { return run % 3 == 2 ? 1 : 0; };

    const auto results = run_many(120, [&](int run) {
        const auto& feed = code_of(run) == 0 ? release : no_feed;
        return run_launcher(MB_LAUNCHER_EXE, {"--feed", feed.string(), "--install", install.string(), "--check",
                                              "--remove-original", copy.string()});
    });
    EXPECT_EQ(runs_off_their_code(results, code_of), "");
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(ProcessEnd, AProgramEndsWithItsCodeWhileItsWorkerChecks) {
    test::build_release(release, sample_release(), signer);
    const auto results = run_many(120, [&](int run) {
        // From 2 to 15 ms after the Check was sent: through the feed's loading and after.
        const auto microseconds = std::to_string(2000 + run % 14 * 1000);
        return test::run_process({MB_WORKER_PROGRAM, release.string(), install.string(), microseconds});
    });
    EXPECT_EQ(runs_off_their_code(results, [](int) { return 0; }), "");
}

TEST_F(ProcessEnd, TheWindowClosedAsAJobStartsEndsWithCode0) {
    const fs::path observed = fs::path(MB_LAUNCHER_EXE).parent_path() / "MarivoltBrondal-observed";
    ASSERT_TRUE(fs::exists(observed)) << observed;
    test::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();
    test::build_release(release, sample_release(), signer);
    fs::create_directories(scratch / "home");

    // Slow bodies keep the worker at a job past the window's own teardown:
    // reading the feed, or the update reading the base.
    constexpr int runs = 12;
    test::TestHttpServer slow_feed(release);
    slow_feed.slow_body("feed.json", 256, std::chrono::milliseconds(100), runs * 3);
    // The base pack never arrives in time, whatever each range request asks for
    // and however long the window's teardown takes (a sanitized build is slow).
    test::TestHttpServer slow_base(release);
    slow_base.slow_body("base/files.pack", 1, std::chrono::milliseconds(500), 1000);
    const auto closes_at_update = [](int run) { return run % 2 == 0; };

    // The first-install run updates by itself once its first check is in.
    const auto results = run_many(runs, [&](int run) {
        test::RunOptions options;
        options.env = {{"MB_WINDOW_CLOSE_ON_JOB", closes_at_update(run) ? "update" : "check"},
                       {"MB_WINDOW_STATE_FILE", (scratch / fmt::format("state-{}", run)).string()},
                       {"HOME", (scratch / "home").string()}};
        options.unset_env = {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
        const auto& server = closes_at_update(run) ? slow_base : slow_feed;
        // A window that never closes fails the run instead of hanging the suite.
        return test::run_process({"/usr/bin/timeout", "-s", "KILL", "120", observed.string(), "--feed",
                                  server.base_url(), "--install", (install / std::to_string(run)).string(),
                                  "--first-install"},
                                 options);
    });
    EXPECT_EQ(runs_off_their_code(results, [](int) { return 0; }), "");
    for (int run = 0; run < runs; ++run) {
        // The last frame had a job under way, and the process did not wait for it.
        const auto state = test::read_file(scratch / fmt::format("state-{}", run));
        EXPECT_NE(state.find("busy=1\n"), std::string::npos) << "run " << run << ":\n" << state;
        if (closes_at_update(run)) {
            EXPECT_FALSE(fs::exists(install / std::to_string(run) / "content-version.txt")) << "run " << run;
        }
    }
}

}  // namespace
}  // namespace mb::e2e
