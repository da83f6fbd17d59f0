// The console modes' lines and the order of their jobs, with stand-in jobs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "feed/transfer.hpp"
#include "launcher/console.hpp"

namespace mb {
namespace {

// A FILE* whose bytes can be read back.
class CapturedStream {
public:
    CapturedStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        std::fclose(file_);
        std::free(buffer_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* get() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

InstallStatus status_of(std::uint64_t patches, std::uint64_t bytes, std::uint32_t installed, bool fresh) {
    InstallStatus status;
    status.patch_count = patches;
    status.download_bytes = bytes;
    status.installed = ContentVersion{installed};
    status.latest = ContentVersion{1003};
    status.fresh_install = fresh;
    status.program_outdated = true;
    return status;
}

TEST(ConsoleLines, StatusLineShowsFreshInstallOnlyWhenFresh) {
    EXPECT_EQ(status_line(status_of(3, 123456, 1000, true)),
              "installed 1000, latest 1003: 3 patches, 123456 bytes to download (fresh install)");
    EXPECT_EQ(status_line(status_of(0, 0, 1003, false)), "installed 1003, latest 1003: 0 patches, 0 bytes to download");
    EXPECT_EQ(repair_line(1), "1 files put right");
}

TEST(ConsoleLines, StageLineIsRightAlignedSecondsWithOneDecimal) {
    const std::pair<float, std::string> cases[] = {
        {0.0F, "   0.0s download"},
        {12.34F, "  12.3s download"},
        {0.96F, "   1.0s download"},
        {98765.4F, "98765.4s download"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(stage_line(seconds, Stage::Download), expected);
    EXPECT_EQ(stage_line(1.5F, Stage::Apply), "   1.5s apply");
    EXPECT_EQ(stage_line(1.5F, Stage::Verify), "   1.5s verify");
}

TEST(ConsoleLines, ProgressPercentageDoesNotWrapForHugeCounts) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(progress_line(47, 100), "        47% (47 of 100)");
    EXPECT_EQ(progress_line(max, max), fmt::format("        100% ({} of {})", max, max));
    EXPECT_EQ(progress_line(max / 2, max), fmt::format("        49% ({} of {})", max / 2, max));
}

// Feeds events to console_progress and returns what it printed.
std::string printed_for(const std::vector<WorkerEvent>& events) {
    CapturedStream out;
    ConsoleProgressState state;
    for (const auto& event : events) console_progress(state, event, out.get());
    return out.text();
}

// "   0.0s download" -> "download": the elapsed time depends on the machine.
std::string without_stage_times(const std::string& text) {
    static const std::regex stage_time(R"((^|\n) *\d+\.\ds (download|apply|verify)(?=\n))");
    return std::regex_replace(text, stage_time, "$1$2");
}

TEST(ConsoleProgress, PrintsEachTenthOnceAndNeverZeroPercent) {
    struct Case {
        const char* name;
        std::vector<WorkerEvent> events;
        std::string expected;
    };
    const Case cases[] = {
        {"jumps",
         {event::StageStarted{Stage::Download}, event::Progress{0, 100}, event::Progress{5, 100},
          event::Progress{15, 100}, event::Progress{47, 100}, event::Progress{100, 100}},
         "download\n        15% (15 of 100)\n        47% (47 of 100)\n        100% (100 of 100)\n"},
        {"same tenth twice",
         {event::StageStarted{Stage::Verify}, event::Progress{11, 100}, event::Progress{19, 100},
          event::Progress{20, 100}},
         "verify\n        11% (11 of 100)\n        20% (20 of 100)\n"},
        {"final event after the tenth 10 was reached",
         {event::StageStarted{Stage::Apply}, event::Progress{8, 8}, event::Progress{8, 8}},
         "apply\n        100% (8 of 8)\n"},
        {"nothing total",
         {event::StageStarted{Stage::Apply}, event::Progress{0, 0}, event::Progress{5, 0}},
         "apply\n"},
        {"every stage starts again",
         {event::StageStarted{Stage::Download}, event::Progress{10, 10}, event::StageStarted{Stage::Apply},
          event::Progress{1, 2}, event::StageStarted{Stage::Download}, event::Progress{1, 10},
          event::Progress{10, 10}},
         "download\n        100% (10 of 10)\napply\n        50% (1 of 2)\ndownload\n        10% (1 of 10)\n"
         "        100% (10 of 10)\n"},
        {"results of the worker are not printed",
         {event::CheckResult{}, event::Finished{4}, event::Failed{"broken"}, event::Progress{1, 1}},
         "        100% (1 of 1)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_stage_times(printed_for(c.events)), c.expected) << c.name;
}

TEST(ConsoleProgress, StageLinesCountFromTheJobStartNotTheStage) {
    CapturedStream out;
    ConsoleProgressState state;
    state.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(12340);
    console_progress(state, event::StageStarted{Stage::Download}, out.get());
    const std::chrono::duration<double> at_most = std::chrono::steady_clock::now() - state.start;

    // Six characters with one decimal; a busy machine may only add to the time.
    const std::string text = out.text();
    ASSERT_TRUE(std::regex_match(text, std::regex(R"( *\d+\.\ds download\n)"))) << text;
    EXPECT_EQ(text.find('s'), 6U) << text;
    const double shown = std::stod(text);
    EXPECT_GE(shown, 12.3) << text;
    EXPECT_LE(shown, at_most.count() + 0.05) << text;
}

// Stand-in jobs that record their calls and answer from a script.
struct FakeJobs {
    explicit FakeJobs(std::vector<Result<InstallStatus>> answers) : statuses(std::move(answers)) {}

    std::vector<Result<InstallStatus>> statuses;
    Result<std::uint64_t> repair = 0;
    Result<void> update = {};
    std::vector<std::string> calls;

    ConsoleJobs jobs() {
        ConsoleJobs jobs;
        jobs.status = [this](const JobContext&) {
            calls.push_back("status");
            auto next = statuses.front();
            statuses.erase(statuses.begin());
            return next;
        };
        jobs.update = [this](const JobContext&, const EventSink& sink) {
            calls.push_back("update");
            sink(event::StageStarted{Stage::Download});
            sink(event::Progress{50, 100});
            return update;
        };
        jobs.repair = [this](const JobContext&, const EventSink& sink) {
            calls.push_back("repair");
            sink(event::StageStarted{Stage::Verify});
            sink(event::Progress{3, 3});
            return repair;
        };
        return jobs;
    }
};

// The stand-in jobs never look at it.
const JobContext unused_context{"install", ReleaseSource{location::Folder{"release"}}, nullptr, {}};

struct RunOutput {
    std::uint8_t code;
    std::string out;
    std::string err;
};

RunOutput run(FakeJobs& fake, std::optional<RunMode> mode) {
    CapturedStream out;
    CapturedStream err;
    const ConsoleStreams streams{out.get(), err.get()};
    const auto code = mode ? run_console_job(unused_context, *mode, fake.jobs(), streams)
                           : run_check(unused_context, fake.jobs(), streams);
    return {code, without_stage_times(out.text()), err.text()};
}

TEST(ConsoleRuns, CheckPrintsTheStatusLineOrTheError) {
    FakeJobs ok{{status_of(2, 99, 1000, true)}};
    const auto good = run(ok, std::nullopt);
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out, "installed 1000, latest 1003: 2 patches, 99 bytes to download (fresh install)\n");
    EXPECT_EQ(good.err, "");

    FakeJobs failing{{fail_message("feed.json: not signed with the release key")}};
    const auto bad = run(failing, std::nullopt);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "feed.json: not signed with the release key\n");
}

TEST(ConsoleRuns, RepairPrintsStatusProgressCountAndStatusAgain) {
    FakeJobs fake{{status_of(0, 0, 1003, false), status_of(0, 0, 1003, false)}};
    fake.repair = 3;
    const auto result = run(fake, RunMode::Repair);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out,
              "installed 1003, latest 1003: 0 patches, 0 bytes to download\n"
              "verify\n        100% (3 of 3)\n3 files put right\n"
              "installed 1003, latest 1003: 0 patches, 0 bytes to download\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"status", "repair", "status"}));
}

TEST(ConsoleRuns, UpdatePrintsNoCountOfItsOwn) {
    FakeJobs fake{{status_of(1, 10, 1002, false), status_of(0, 0, 1003, false)}};
    const auto result = run(fake, RunMode::Update);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out,
              "installed 1002, latest 1003: 1 patches, 10 bytes to download\n"
              "download\n        50% (50 of 100)\n"
              "installed 1003, latest 1003: 0 patches, 0 bytes to download\n");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"status", "update", "status"}));
}

TEST(ConsoleRuns, FirstFailureEndsTheRunWithItsErrorLine) {
    // A failing status job stops everything before the job runs.
    FakeJobs status_fails{{fail_message("the live feed has no patch from 1001 (it is at 1003)")}};
    const auto early = run(status_fails, RunMode::Update);
    EXPECT_EQ(early.code, 1);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "the live feed has no patch from 1001 (it is at 1003)\n");
    EXPECT_EQ(status_fails.calls, (std::vector<std::string>{"status"}));

    FakeJobs job_fails{{status_of(1, 10, 1002, false)}};
    job_fails.repair = fail_message("the feed has no base install");
    const auto middle = run(job_fails, RunMode::Repair);
    EXPECT_EQ(middle.code, 1);
    EXPECT_EQ(middle.out, "installed 1002, latest 1003: 1 patches, 10 bytes to download\nverify\n        100% (3 of 3)\n");
    EXPECT_EQ(middle.err, "the feed has no base install\n");
    EXPECT_EQ(job_fails.calls, (std::vector<std::string>{"status", "repair"}));

    FakeJobs last_fails{{status_of(1, 10, 1002, false), fail_message("feed.json: http status: 503")}};
    const auto late = run(last_fails, RunMode::Update);
    EXPECT_EQ(late.code, 1);
    EXPECT_EQ(late.err, "feed.json: http status: 503\n");
}

}  // namespace
}  // namespace mb
