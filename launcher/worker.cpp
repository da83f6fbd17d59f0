/*
 * Runs the launcher's jobs off the window's thread. start_worker moves the channels, job context
 * and repaint callable into a detached thread running worker_loop. worker_loop takes one command
 * at a time, runs its job and sends events through notify_ui, each send followed by a repaint.
 * After a command whose job succeeds, a status check runs and its answer goes out as CheckResult.
 */
#include "launcher/worker.hpp"

#include <fmt/format.h>

#include "feed/transfer.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/status_job.hpp"
#include "launcher/update_job.hpp"
#include "platform/thread.hpp"

namespace mb {

void notify_ui(Sender<WorkerEvent>& events, const RepaintRequest& request_repaint, WorkerEvent event) {
    // A window that is gone hands the event back; nobody is left to show it.
    (void)events.send(std::move(event));
    request_repaint();
}

void worker_loop(Receiver<WorkerCommand> commands, Sender<WorkerEvent> events, JobContext context,
                 RepaintRequest request_repaint) {
    // Both lambdas capture the loop's locals by reference, and the jobs get sink only for the
    // length of their call.
    const EventSink sink = [&](WorkerEvent event) { notify_ui(events, request_repaint, std::move(event)); };
    const auto report_failure = [&](const PatchError& error) { sink(event::Failed{display_patch_error(error)}); };

    // An empty answer from receive ends the loop, and with it the thread.
    while (auto command = commands.receive()) {
        switch (*command) {
            case WorkerCommand::Check:
                // Check runs no job of its own; reaching the status job below is all it does.
                break;
            case WorkerCommand::Update:
                if (auto updated = update_job(context, sink); !updated) {
                    report_failure(updated.error());
                    // continue skips the status job, so a failed job is answered by Failed alone.
                    continue;
                }
                break;
            case WorkerCommand::Repair:
                if (auto repaired = repair_job(context, sink); !repaired) {
                    report_failure(repaired.error());
                    continue;
                } else {
                    sink(event::Finished{*repaired});
                }
                break;
            default:
                return;  // any other byte ends the worker
        }
        if (auto status = status_job(context)) sink(event::CheckResult{*status});
        else report_failure(status.error());
    }
}

std::expected<void, std::string> start_worker(Receiver<WorkerCommand> commands, Sender<WorkerEvent> events,
                                              JobContext context, RepaintRequest request_repaint) {
    auto started = platform::start_detached_thread(
        "launcher-worker", [commands = std::move(commands), events = std::move(events), context = std::move(context),
                            request_repaint = std::move(request_repaint)]() mutable {
            worker_loop(std::move(commands), std::move(events), std::move(context), std::move(request_repaint));
        });
    // The thread's error gets a prefix naming what was being started.
    if (!started) return std::unexpected(fmt::format("starting the worker: {}", started.error()));
    return {};
}

}  // namespace mb
