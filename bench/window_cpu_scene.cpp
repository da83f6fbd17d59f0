// The real launcher window in one scene, for bench/run to measure the
// processor time it takes: the window, its event loop, the renderer and the
// app are the launcher's own; only the worker is scripted. With a number of
// busy threads, that many threads of the process hash (SHA-256, as a verify's
// pool does) for as long as it runs: the load of a job that uses every core.
// usage: window_cpu_scene ready | ready-reduced | download | apply | verify [busy-threads]
// It runs until the window is closed or the process is ended.

#include <mimalloc-new-delete.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "feed/release_source.hpp"
#include "feed/sha256.hpp"
#include "launcher/release_key.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/gui_host.hpp"
#include "launcher/window/run_window.hpp"
#include "launcher/worker.hpp"

namespace {

enum class Scene { Ready, ReadyReduced, Download, Apply, Verify };

int busy_threads = 0;  // threads that hash while the job runs

[[noreturn]] void hash_forever();

// One stage whose progress arrives every `interval`, `step` at a time, slow
// enough to last well past any measurement.
void scripted_stage(mb::Stage stage, std::chrono::milliseconds interval, std::uint64_t step, std::uint64_t total,
                    mb::Sender<mb::WorkerEvent>& events, const mb::RepaintRequest& repaint) {
    mb::notify_ui(events, repaint, mb::event::StageStarted{stage});
    // A job whose threads are busy is met part-way through, its bar long
    // enough to show the shimmer.
    for (std::uint64_t done = busy_threads > 0 ? total / 4 : 0; done < total; done += step) {
        std::this_thread::sleep_for(interval);
        mb::notify_ui(events, repaint, mb::event::Progress{done, total});
    }
}

// Answers the first check: up to date, or one patch to fetch; an update is
// then one stage as the worker paces it: a download (about 2 MB/s) or a verify
// whose progress arrives every 50 ms, or an apply that reports each patch of
// 400 files as it is done, one a second.
void scripted_worker(Scene scene, mb::Receiver<mb::WorkerCommand> commands, mb::Sender<mb::WorkerEvent> events,
                     mb::RepaintRequest repaint) {
    while (auto command = commands.receive()) {
        if (*command == mb::WorkerCommand::Check) {
            mb::InstallStatus status;
            status.installed = mb::ContentVersion{1002};
            const bool pending = scene != Scene::Ready && scene != Scene::ReadyReduced;
            status.latest = mb::ContentVersion{pending ? 1003u : 1002u};
            status.patch_count = pending ? 1 : 0;
            status.download_bytes = status.patch_count ? 2'000'000'000 : 0;
            mb::notify_ui(events, repaint, mb::event::CheckResult{status});
        } else if (*command == mb::WorkerCommand::Update) {
            using std::chrono::milliseconds;
            // The job's own threads start with the job, as a verify's pool does.
            for (int i = 0; i < busy_threads; ++i) std::thread(hash_forever).detach();
            if (scene == Scene::Download)
                scripted_stage(mb::Stage::Download, milliseconds(50), 100'000, 2'000'000'000, events, repaint);
            else if (scene == Scene::Apply)
                scripted_stage(mb::Stage::Apply, milliseconds(1000), 400, 400'000, events, repaint);
            else
                scripted_stage(mb::Stage::Verify, milliseconds(50), 40, 4'000'000, events, repaint);
        }
    }
}

// Hashes a buffer of 4 MiB over and over, as a thread of a verify's pool
// hashes the files it is given; never ends.
[[noreturn]] void hash_forever() {
    std::vector<std::uint8_t> bytes(4 << 20, 0x5a);
    for (std::uint8_t round = 0;; ++round) {
        bytes[round] = round;
        (void)mb::hash_bytes_sha256(std::span<const std::uint8_t>(bytes));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: window_cpu_scene ready | ready-reduced | download | apply | verify "
                             "[busy-threads]\n");
        return 2;
    }
    busy_threads = argc == 3 ? std::atoi(argv[2]) : 0;
    const std::string_view name = argv[1];
    Scene scene = Scene::Ready;
    if (name == "ready-reduced") scene = Scene::ReadyReduced;
    else if (name == "download") scene = Scene::Download;
    else if (name == "apply") scene = Scene::Apply;
    else if (name == "verify") scene = Scene::Verify;
    else if (name != "ready") return 2;

    const auto folder = std::filesystem::temp_directory_path();
    auto source = mb::open_release_source(folder.string());
    if (!source) return 1;
    mb::CommandLineOptions options;
    options.install = folder;
    mb::JobContext context{folder, std::move(*source), std::make_shared<mb::TransferControl>(),
                           mb::release_public_key()};
    auto run = mb::run_gui(mb::WindowOptions{}, [&](ImGuiContext& gui, mb::AppServices services) {
        services.start_worker = [scene](mb::Receiver<mb::WorkerCommand> commands, mb::Sender<mb::WorkerEvent> events,
                                        mb::JobContext, mb::RepaintRequest repaint)
            -> std::expected<void, std::string> {
            std::thread(scripted_worker, scene, std::move(commands), std::move(events), std::move(repaint)).detach();
            return {};
        };
        auto app = mb::create_app(mb::make_startup_state(options, std::move(context)), gui, services);
        if (app && scene == Scene::ReadyReduced) (*app)->reduce_motion = true;
        return app;
    });
    if (!run) {
        std::fprintf(stderr, "%s\n", run.error().c_str());
        return 1;
    }
    return 0;
}
