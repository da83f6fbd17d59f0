#pragma once
// What start-up hands the window: the worker's channel ends and job context,
// the window's channel ends, and the facts the window shows and acts on.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brondal-patch/events.hpp"
#include "feed/transfer.hpp"
#include "launcher/channel.hpp"
#include "launcher/worker_command.hpp"

namespace mb {

struct StartupState {
    Receiver<WorkerCommand> command_rx;  // for the worker thread
    Sender<WorkerEvent> event_tx;        // for the worker thread
    Sender<WorkerCommand> command_tx;    // for the window
    Receiver<WorkerEvent> event_rx;      // for the window
    JobContext job_context;              // for the worker thread
    std::filesystem::path install_folder;
    std::filesystem::path game_exe;
    std::optional<std::string> custom_feed;  // absent when it is the built-in default
    std::shared_ptr<TransferControl> control;
    bool first_install = false;
};

}  // namespace mb
