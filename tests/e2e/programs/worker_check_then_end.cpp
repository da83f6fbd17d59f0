// The window's worker left behind by an ending process: starts the worker on
// a release, sends Check, and a given number of microseconds later ends the
// process the way the launcher does, while the check is under way.
// usage: worker_check_then_end <feed> <install folder> <microseconds>

#ifdef MB_USE_MIMALLOC
#include <mimalloc-new-delete.h>
#endif

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "feed/release_source.hpp"
#include "feed/transfer.hpp"
#include "launcher/channel.hpp"
#include "launcher/entry.hpp"
#include "launcher/release_key.hpp"
#include "launcher/worker.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    mb::start_process(argc, argv);
    if (argc != 4) return 2;
    auto source = mb::open_release_source(argv[1]);
    if (!source) return 2;
    mb::JobContext context{argv[2], std::move(*source), std::make_shared<mb::TransferControl>(),
                           mb::release_public_key()};
    auto [command_tx, command_rx] = mb::make_channel<mb::WorkerCommand>();
    auto [event_tx, event_rx] = mb::make_channel<mb::WorkerEvent>();
    if (!mb::start_worker(std::move(command_rx), std::move(event_tx), std::move(context), [] {})) return 3;
    (void)command_tx.send(mb::WorkerCommand::Check);
    std::this_thread::sleep_for(std::chrono::microseconds(std::stoul(argv[3])));
    mb::platform::end_process(0);
}
