/*
 * Builds the console's lines and runs the check, update and repair modes through a ConsoleJobs
 * set, so the jobs themselves can be swapped. run_console_job asks for the status before and after
 * the job, and passes the job's events to console_progress through an EventSink. That sink holds a
 * ConsoleProgressState by reference, which keeps the job's start time and the last tenth reported,
 * so progress lines appear at most once per tenth in each stage.
 */
#include "launcher/console.hpp"

#include <variant>

#include <fmt/format.h>

#include "feed/content_version.hpp"
#include "launcher/output_lines.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/status_job.hpp"
#include "launcher/update_job.hpp"

namespace mb {

namespace {

// done × 100 and done × 10 must not wrap for any pair of 64-bit counts.
__extension__ using Wide = unsigned __int128;

// `total` must not be zero; console_progress returns before calling this when it is. For example,
// done 7, total 20 and scale 100 give 700 / 20 = 35.
std::uint64_t scaled_ratio(std::uint64_t done, std::uint64_t total, unsigned scale) {
    return static_cast<std::uint64_t>(static_cast<Wide>(done) * scale / total);
}

}  // namespace

std::string status_line(const InstallStatus& status) {
    return fmt::format("installed {}, latest {}: {} patches, {} bytes to download{}",
                       display_content_version(status.installed), display_content_version(status.latest),
                       status.patch_count, status.download_bytes, status.fresh_install ? " (fresh install)" : "");
}

std::string repair_line(std::uint64_t files_put_right) { return fmt::format("{} files put right", files_put_right); }

std::string stage_line(float seconds, Stage stage) { return fmt::format("{:>6.1f}s {}", seconds, stage_name(stage)); }

std::string progress_line(std::uint64_t done, std::uint64_t total) {
    return fmt::format("        {}% ({} of {})", scaled_ratio(done, total, 100), done, total);
}

void console_progress(ConsoleProgressState& state, const WorkerEvent& event, std::FILE* out) {
    if (const auto* started = std::get_if<event::StageStarted>(&event)) {
        // Reset so that the new stage counts its tenths from zero again.
        state.last_tenth = 0;
        const auto elapsed = std::chrono::steady_clock::now() - state.start;
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
        // Whole seconds and the remaining nanoseconds are converted separately and then added,
        // e.g. 2 and 350000000 give 2.35.
        const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9F;
        write_output_line(out, stage_line(seconds, started->stage));
    } else if (const auto* progress = std::get_if<event::Progress>(&event)) {
        if (progress->total == 0) return;
        const std::uint64_t tenth = scaled_ratio(progress->done, progress->total, 10);
        // Prints only when a higher tenth is first reached. With total 1000, done 95 gives tenth 0
        // and prints nothing; done 150 gives 1 and prints; done 190 gives 1 again and is skipped.
        if (tenth <= state.last_tenth) return;
        state.last_tenth = tenth;
        write_output_line(out, progress_line(progress->done, progress->total));
    }
}

ConsoleJobs launcher_jobs() { return ConsoleJobs{status_job, update_job, repair_job}; }

std::uint8_t run_check(const JobContext& context, const ConsoleJobs& jobs, ConsoleStreams streams) {
    const auto status = jobs.status(context);
    if (!status) {
        write_output_line(streams.err, display_patch_error(status.error()));
        return 1;
    }
    write_output_line(streams.out, status_line(*status));
    return 0;
}

std::uint8_t run_console_job(const JobContext& context, RunMode mode, const ConsoleJobs& jobs,
                             ConsoleStreams streams) {
    const auto report_failure = [&](const PatchError& error) -> std::uint8_t {
        write_output_line(streams.err, display_patch_error(error));
        return 1;
    };

    const auto before = jobs.status(context);
    if (!before) return report_failure(before.error());
    write_output_line(streams.out, status_line(*before));

    ConsoleProgressState state;
    // The sink refers to `state` on this stack frame, so it must not be kept after this function
    // returns.
    const EventSink sink = [&state, out = streams.out](WorkerEvent event) { console_progress(state, event, out); };
    // Set again just before the job, so stage times leave out the first status query.
    state.start = std::chrono::steady_clock::now();

    // Every mode except Repair runs the update job.
    if (mode == RunMode::Repair) {
        const auto put_right = jobs.repair(context, sink);
        if (!put_right) return report_failure(put_right.error());
        write_output_line(streams.out, repair_line(*put_right));
    } else {
        const auto updated = jobs.update(context, sink);
        if (!updated) return report_failure(updated.error());
    }

    // A failure here still gives 1, even though the job itself succeeded.
    const auto after = jobs.status(context);
    if (!after) return report_failure(after.error());
    write_output_line(streams.out, status_line(*after));
    return 0;
}

}  // namespace mb
