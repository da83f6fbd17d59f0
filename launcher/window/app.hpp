#pragma once
// The launcher window's whole state, and its creation before the first frame.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brondal-patch/events.hpp"
#include "launcher/channel.hpp"
#include "launcher/window/textures.hpp"
#include "launcher/worker.hpp"
#include "launcher/worker_command.hpp"

struct ImGuiContext;

namespace mb {

struct TransferControl;
struct StartupState;
class Gui;
struct Rect;

enum class Phase : std::uint8_t {
    Checking = 0,     // no check result yet
    Download = 1,     // an update or first install is pending or downloading
    Apply = 2,
    Verify = 3,
    Ready = 4,        // up to date; PLAY is offered
    OpeningGame = 5,  // the game was just started
    Interrupted = 6,  // the last job failed
};

enum class Page : std::uint8_t { Home = 0, News = 1, Patches = 2 };

// One short message near the bottom of the content area; a new one replaces it.
struct Toast {
    std::string text;
    double expires_at = 0;  // UI clock
};

// The last point of the download speed sampler.
struct SpeedSample {
    double sample_time = 0;  // UI clock
    std::uint64_t sample_done = 0;
};

struct LauncherApp {
    LauncherApp(Sender<WorkerCommand> commands, Receiver<WorkerEvent> events, std::shared_ptr<TransferControl> control);

    // Pictures held in the program.
    Texture crest_texture;
    Texture background_texture;  // "sapphire-sanctum"
    Texture guild_war_texture;
    Texture item_texture;  // the first article's picture

    // Job state, as the worker's events report it.
    Phase phase = Phase::Checking;
    bool busy = true;  // the first Check is queued before the first frame
    bool paused = false;
    bool repairing = false;
    std::optional<InstallStatus> status;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    float progress = 0;
    double speed = 0;  // bytes per second, 0 = no estimate yet
    std::optional<SpeedSample> speed_sample;
    std::optional<std::uint64_t> repaired_count;
    std::string message;  // text of the last Failed event

    // Frame clock and animation.
    float opening_timer = 0;
    std::optional<double> last_frame_time;
    float shown_progress = 0;
    float phase_time = 1.0f;
    Phase shown_phase = Phase::Checking;
    bool auto_started = false;

    // Shared with the worker.
    Sender<WorkerCommand> commands;
    Receiver<WorkerEvent> events;
    std::shared_ptr<TransferControl> control;

    // Where things are.
    std::filesystem::path install_folder;
    std::filesystem::path game_exe;
    std::filesystem::path install_target;
    std::optional<std::string> custom_feed;
    bool first_install = false;

    // Preferences; they last until the launcher closes.
    bool desktop_shortcut = true;
    bool reduce_motion = false;
    bool close_after_start = false;
    std::uint64_t speed_limit_choice = 0;  // SpeedLimit index, 0 = unlimited

    // What is shown.
    Page page = Page::Home;
    bool settings_open = false;
    std::optional<std::size_t> open_article;  // 0 or 1
    std::optional<Toast> toast;

    // The per-frame method: events, phase machine, painting, repaint policy.
    void update(Gui& gui, const Rect& root);

    // Queues a command for the worker; a worker that is gone is ignored.
    void send(WorkerCommand command);
    void show_toast(std::string text, double now, double lifetime);
};

// The clear colour (6,15,26), opaque.
inline constexpr float clear_color[4] = {6.0f / 255.0f, 15.0f / 255.0f, 26.0f / 255.0f, 1.0f};

// What the window shell gives the app creation.
struct AppServices {
    WorkerStart start_worker;        // starts the worker thread on its part of the StartupState
    RepaintRequest request_repaint;  // wakes the window; safe from any thread
    TextureUpload upload_texture;
    float display_scale = 1.0f;      // fonts are rasterised this much larger
};

// Starts the worker, installs fonts and style into `gui`, uploads the pictures,
// queues the first Check and builds the window state. The error is a text to
// show: "starting the worker: {}" when the thread could not start.
std::expected<std::unique_ptr<LauncherApp>, std::string> create_app(StartupState state, ImGuiContext& gui,
                                                                    const AppServices& services);

}  // namespace mb
