#include "launcher/window/app.hpp"

#include <utility>

#include <imgui.h>

#include "launcher/window/assets.hpp"
#include "launcher/window/fonts.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/startup_state.hpp"
#include "launcher/window/style.hpp"
#include "platform/desktop.hpp"

namespace mb {

LauncherApp::LauncherApp(Sender<WorkerCommand> commands, Receiver<WorkerEvent> events,
                         std::shared_ptr<TransferControl> control)
    : commands(std::move(commands)), events(std::move(events)), control(std::move(control)) {}

void LauncherApp::send(WorkerCommand command) {
    // A worker that is gone only happens while the window closes.
    (void)commands.send(command);
}

void LauncherApp::show_toast(std::string text, double now, double lifetime) {
    toast = Toast{std::move(text), now + lifetime};
}

std::expected<std::unique_ptr<LauncherApp>, std::string> create_app(StartupState state, ImGuiContext& gui,
                                                                    const AppServices& services) {
    // 1. The worker first: nothing below is built when it cannot start.
    if (auto started = services.start_worker(std::move(state.command_rx), std::move(state.event_tx),
                                             std::move(state.job_context), services.request_repaint);
        !started)
        return std::unexpected(started.error());

    ContextScope scope(&gui);
    // 2. and 3. Fonts and style.
    install_fonts(ImGui::GetIO(), services.display_scale);
    apply_launcher_style(ImGui::GetStyle());

    // 4. Pictures.
    Texture textures[4];
    const std::pair<std::string_view, assets::Bytes> pictures[4] = {
        {assets::crest_key, assets::crest()},
        {assets::sapphire_sanctum_key, assets::sapphire_sanctum()},
        {assets::guild_war_key, assets::guild_war()},
        {assets::moon_blade_key, assets::moon_blade()},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        auto texture = load_image_texture(services.upload_texture, pictures[i].first, pictures[i].second);
        if (!texture) return std::unexpected(display_patch_error(texture.error()));
        textures[i] = *texture;
    }

    // 5. The first check is under way while the first frame is drawn.
    (void)state.command_tx.send(WorkerCommand::Check);

    // 6. The window state.
    auto app = std::make_unique<LauncherApp>(std::move(state.command_tx), std::move(state.event_rx),
                                             std::move(state.control));
    app->crest_texture = textures[0];
    app->background_texture = textures[1];
    app->guild_war_texture = textures[2];
    app->item_texture = textures[3];
    app->install_folder = std::move(state.install_folder);
    app->game_exe = std::move(state.game_exe);
    app->custom_feed = std::move(state.custom_feed);
    app->first_install = state.first_install;
    app->install_target = app->install_folder;
    // A first install proposes the system's folder for programs; the copy that
    // runs from there already installs in place.
    if (!app->first_install) app->install_target = platform::program_files_folder() / "MarivoltBrondal";
    return app;
}

}  // namespace mb
