#pragma once
// The console modes: the jobs run on the main thread and report in lines,
// results on standard output and errors on standard error.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"
#include "launcher/command_line.hpp"

namespace mb {

struct JobContext;

// "installed {}, latest {}: {} patches, {} bytes to download", with
// " (fresh install)" after it for a fresh install.
std::string status_line(const InstallStatus& status);
// "{} files put right".
std::string repair_line(std::uint64_t files_put_right);
// The seconds since the job began, right-aligned in six with one decimal, then the stage.
std::string stage_line(float seconds, Stage stage);
// Eight blanks, the whole percentage, then "({done} of {total})".
std::string progress_line(std::uint64_t done, std::uint64_t total);

struct ConsoleProgressState {
    std::uint64_t last_tenth = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The console's EventSink body: a line when a stage starts, and a progress
// line each time a stage first reaches another tenth (never for 0%, at most
// ten a stage). Every other event is ignored.
void console_progress(ConsoleProgressState& state, const WorkerEvent& event, std::FILE* out);

// The jobs a console run calls; tests put their own in place.
struct ConsoleJobs {
    std::function<Result<InstallStatus>(const JobContext&)> status;
    std::function<Result<void>(const JobContext&, const EventSink&)> update;
    std::function<Result<std::uint64_t>(const JobContext&, const EventSink&)> repair;
};

// The status, update and repair jobs themselves.
ConsoleJobs launcher_jobs();

struct ConsoleStreams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// --check: the status line and 0, or the error line and 1.
std::uint8_t run_check(const JobContext& context, const ConsoleJobs& jobs, ConsoleStreams streams = {});

// --update and --repair: the status line, the job with its progress lines (and
// for a repair the number of files put right), the status line again; 0. The
// first failure prints its error line and gives 1.
std::uint8_t run_console_job(const JobContext& context, RunMode mode, const ConsoleJobs& jobs,
                             ConsoleStreams streams = {});

}  // namespace mb
