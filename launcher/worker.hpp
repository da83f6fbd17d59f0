#pragma once
// The window's worker: one thread that takes command bytes, runs one job at a
// time and answers with events, each followed by a repaint request. It knows
// nothing of the window beyond the callable that asks for a repaint.

#include <expected>
#include <functional>
#include <string>

#include "brondal-patch/events.hpp"
#include "launcher/channel.hpp"
#include "launcher/worker_command.hpp"

namespace mb {

struct JobContext;

// Marks the window as needing a new frame; callable from any thread.
using RepaintRequest = std::function<void()>;

// The window's EventSink: sends the event (dropping it when the window is
// gone), then asks for a repaint either way.
void notify_ui(Sender<WorkerEvent>& events, const RepaintRequest& request_repaint, WorkerEvent event);

// Runs commands until the command channel closes or a byte above 2 arrives.
// Check: the status job. Update: the update job, then the status job. Repair:
// the repair job, Finished, then the status job. A failed job is answered with
// one Failed and no status job.
void worker_loop(Receiver<WorkerCommand> commands, Sender<WorkerEvent> events, JobContext context,
                 RepaintRequest request_repaint);

// Starts worker_loop on the detached thread "launcher-worker". The error is
// "starting the worker: <system error>".
std::expected<void, std::string> start_worker(Receiver<WorkerCommand> commands, Sender<WorkerEvent> events,
                                              JobContext context, RepaintRequest request_repaint);

// The shape in which the window's app creation receives start_worker.
using WorkerStart = std::function<std::expected<void, std::string>(Receiver<WorkerCommand>, Sender<WorkerEvent>,
                                                                  JobContext, RepaintRequest)>;

}  // namespace mb
