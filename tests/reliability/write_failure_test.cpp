// Writes that fail in the middle of an update: a file size limit on the
// launcher, and a disk that fills up or a folder that turns read-only from a
// counted file-system operation on (the preloaded shim/fs_op_killer.c fails
// that call and every later one). The run ends with one clear error line and
// exit code 1, or finishes whole; either way the next run completes.

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <random>
#include <set>

#include "tests/reliability/game_release_fixture.hpp"

namespace mb::test::reliability {
namespace {

class WriteFailure : public GameReleaseForTheLauncher {
protected:
    void SetUp() override {
        GameReleaseForTheLauncher::SetUp();
        latest_ = spec_.patches.back().version;
        install_base(install(), spec_);
    }

    void expect_next_run_completes(const std::string& where) {
        const auto finished = run_launcher(release(), install(), {"--update"});
        EXPECT_EQ(finished.exit_code, 0) << where << ": " << finished.err;
        EXPECT_TRUE(finished.out.ends_with(up_to_date_line(latest_))) << where << ": " << finished.out;
        EXPECT_EQ(install_problems(install(), expected_), "") << where;
    }

    std::uint32_t latest_ = 0;
};

// `ulimit -f` on the launcher alone, through a shell given the arguments as a
// vector. With SIGXFSZ ignored the write fails with EFBIG; with its default
// action the process dies as from a crash.
ProcessResult run_with_file_size_limit(const std::string& release, const fs::path& install, bool ignore_signal) {
    const std::string script = std::string("ulimit -f 100; ") + (ignore_signal ? "trap '' XFSZ; " : "") + "exec \"$@\"";
    return run_process({"/bin/sh", "-c", script, "sh", MB_LAUNCHER_EXE, "--feed", release, "--install", install.string(),
                        "--update"});
}

TEST_F(WriteFailure, AFileSizeLimitFailsTheUpdateWithItsPathAndTheNextRunCompletes) {
    const auto limited = run_with_file_size_limit(release(), install(), true);
    EXPECT_EQ(limited.exit_code, 1) << limited.out << limited.err;
    // One line: the file that could not be written and the system's reason.
    EXPECT_TRUE(limited.err.starts_with(install().string())) << limited.err;
    EXPECT_NE(limited.err.find("File too large (os error 27)"), std::string::npos) << limited.err;
    EXPECT_EQ(std::count(limited.err.begin(), limited.err.end(), '\n'), 1) << limited.err;
    expect_next_run_completes("after EFBIG");
}

TEST_F(WriteFailure, AFileSizeSignalEndsTheRunLikeACrashAndTheNextRunCompletes) {
    const auto killed = run_with_file_size_limit(release(), install(), false);
    EXPECT_EQ(killed.exit_code, -1) << killed.out << killed.err;
    expect_next_run_completes("after SIGXFSZ");
}

TEST_F(WriteFailure, FailingWritesFromAnyPointEndInAClearErrorOrAWholeInstall) {
    const fs::path start = scratch_ / "start";
    copy_tree(install(), start);
    const fs::path count_file = scratch_ / "op-count";
    const auto counted = run_launcher(release(), install(), {"--update"},
                                      {{}, {{"LD_PRELOAD", MB_FS_OP_KILLER}, {"MB_OP_COUNT_FILE", count_file.string()}}, {}});
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    const std::uint64_t total = std::stoull(read_file(count_file));

    const std::uint64_t seed = 777;
    std::mt19937_64 random(seed);
    std::set<std::uint64_t> points;
    std::uniform_int_distribution<std::uint64_t> pick(1, total);
    while (points.size() < 30 && points.size() < total) points.insert(pick(random));
    int failed = 0, whole = 0;
    for (const std::uint64_t op : points) {
        for (const int code : {ENOSPC, EROFS}) {
            const std::string where = fmt::format("errno {} from operation {}", code, op);
            copy_tree(start, install());
            const auto run = run_launcher(
                release(), install(), {"--update"},
                {{}, {{"LD_PRELOAD", MB_FS_OP_KILLER}, {"MB_FAIL_FROM_OP", std::to_string(op)},
                      {"MB_FAIL_ERRNO", std::to_string(code)}}, {}});
            if (run.exit_code == 0) {
                // Only the removal of the work folders, whose failures are ignored, met the fault.
                ++whole;
                EXPECT_TRUE(run.out.ends_with(up_to_date_line(latest_))) << where << ": " << run.out;
            } else {
                ++failed;
                EXPECT_EQ(run.exit_code, 1) << where << ": " << run.err;
                const std::string reason = code == ENOSPC ? "No space left on device (os error 28)"
                                                          : "Read-only file system (os error 30)";
                EXPECT_NE(run.err.find(reason), std::string::npos) << where << ": " << run.err;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << where << ": " << run.err;
            }
            expect_next_run_completes(where);
        }
    }
    std::cout << fmt::format("[ faults   ] seed {}: write failures injected from {} points of {} operations, "
                             "{} runs failed cleanly, {} finished whole\n",
                             seed, points.size(), total, failed, whole);
}

}  // namespace
}  // namespace mb::test::reliability
