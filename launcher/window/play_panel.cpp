/*
 * Paints the play panel at the bottom of the window: a dark strip, a left card chosen by phase,
 * and a large button on the right with a caption under it. It then acts on a click of that button.
 * The button's enabled state, label and caption all come from app.phase, app.busy and app.status
 * through small predicates, and they are read before the click is handled. A click either starts
 * an install, in place or by first moving the launcher into the chosen folder, or starts the game
 * detached. start_game sets OpeningGame before it spawns the game and goes back to Ready with a
 * toast if the spawn fails.
 */
#include "launcher/window/play_panel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <imgui.h>

#include "error/patch_error.hpp"
#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/first_install.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/painting.hpp"
#include "launcher/window/status_card.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"

namespace mb {

namespace {

constexpr double game_toast_seconds = 6.0;
constexpr float hover_seconds = 0.15f;

// Mixes two opaque colours channel by channel, rounding by adding 0.5 and truncating. The alpha is
// always 255. blend(rgb(150,112,48), rgb(255,236,188), 0.3) gives 181.5 + 0.5 and so 182, then
// 149.2 + 0.5 and so 149, then 90.0 + 0.5 and so 90.
Colour blend(Colour a, Colour b, float t) {
    auto channel = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(static_cast<float>(x) * (1 - t) + static_cast<float>(y) * t + 0.5f);
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

// Two strokes that meet at (c.x-1, c.y+3): a short one down from the left, then a longer one up to
// the right.
void paint_tick(const Painter& painter, ImVec2 c, Colour colour) {
    painter.line({c.x - 4, c.y}, {c.x - 1, c.y + 3}, 1.75f, colour);
    painter.line({c.x - 1, c.y + 3}, {c.x + 4.5f, c.y - 3.5f}, 1.75f, colour);
}

void paint_ready_card(const LauncherApp& app, const Painter& painter, const Rect& panel) {
    const float x = panel.x0 + 24;
    layout_text(FontFamily::Display, 24, palette::TEXT, "Ready to play").paint(painter, {x, panel.y0 + 16});
    layout_text(FontFamily::Proportional, 14, palette::TEXT_MUTED, "Your journey is one click away.")
        .paint(painter, {x, panel.y0 + 56});

    const float cy = panel.y0 + 96;
    paint_tick(painter, {panel.x0 + 30, cy}, palette::SUCCESS);
    const auto line = layout_text(FontFamily::Proportional, 12, palette::SUCCESS, version_line(app));
    // The version text is centred vertically on the tick's row, 14 points to the right of the
    // tick.
    line.paint(painter, {panel.x0 + 44, cy - line.extent.y * 0.5f});
}

void paint_opening_card(const Painter& painter, const Rect& panel) {
    const float x = panel.x0 + 24;
    layout_text(FontFamily::Display, 24, palette::TEXT, "Opening game").paint(painter, {x, panel.y0 + 16});
    layout_text(FontFamily::Proportional, 14, palette::TEXT_MUTED, "Preparing your journey\u2026")
        .paint(painter, {x, panel.y0 + 56});
}

void paint_enabled_button(const LauncherApp& app, const Painter& painter, const Rect& button,
                          const Interaction& input, float hover, double now, std::string_view label) {
    const float strength = play_glow_strength(app.reduce_motion, app.phase_time, hover, now);
    const bool pressed = input.held;
    // A held button sinks 1 point, and hovering raises it by up to 2 points in step with the hover
    // animation.
    const float lift = pressed ? 1.0f : -2.0f * hover;
    const Rect r = button.translate(0, lift);

    constexpr Colour glow = rgb(232, 190, 104);
    struct GlowRing {
        float grow;
        float radius;
        float base_alpha;
    };
    // Four rounded halos, from the widest and faintest inward. Each alpha is its base times the
    // glow strength, clamped. With a strength of 1.6 (full hover, peak pulse, ramp done), the
    // innermost gets 46*1.6 = 73.6, which becomes 73. Halos at alpha 0 are skipped.
    for (const GlowRing ring : {GlowRing{24, 30, 10}, GlowRing{15, 21, 18}, GlowRing{8, 14, 30}, GlowRing{3, 9, 46}}) {
        const auto alpha = static_cast<std::uint8_t>(std::clamp(ring.base_alpha * strength, 0.0f, 255.0f));
        if (alpha > 0) painter.fill_rect(r.expand(ring.grow), ring.radius, at_alpha(glow, alpha));
    }

    painter.fill_rect(r.translate(0, 3), 6, pressed ? Colour{0, 0, 0, 60} : Colour{0, 0, 0, 120});

    constexpr Colour light = rgb(255, 236, 188);
    const float t = 0.3f * hover;
    // Hovering brightens the face toward the light colour by up to 30 %, both the fill and the
    // soft-edge gradient that runs from top to bottom inside a 1-point inset.
    painter.fill_rect(r, 6, pressed ? Colour{132, 99, 42, 224} : blend(rgb(150, 112, 48), light, t));
    if (pressed) {
        paint_soft_edge(painter, r.shrink(1), 5, Colour{213, 190, 136, 224}, Colour{162, 125, 60, 224}, false);
    } else {
        paint_soft_edge(painter, r.shrink(1), 5, blend(rgb(242, 216, 154), light, t), blend(rgb(184, 142, 68), light, t),
                        false);
    }

    painter.line({r.x0 + 6, r.y0 + 1.5f}, {r.x1 - 6, r.y0 + 1.5f}, 1, Colour{200, 193, 173, 200});
    painter.line({r.x0 + 6, r.y1 - 1.5f}, {r.x1 - 6, r.y1 - 1.5f}, 1, rgb(120, 86, 34));
    painter.stroke_rect_inside(r, 6, 1, rgb(110, 80, 30));

    const auto shadow = layout_text(FontFamily::Display, 26, Colour{150, 141, 118, 150}, std::string(label));
    const auto text = layout_text(FontFamily::Display, 26, palette::BACKGROUND, std::string(label));
    const ImVec2 c = r.centre();
    paint_centred(painter, shadow, {c.x, c.y + 1});
    paint_centred(painter, text, c);

    if (hover > 0) {
        // Every channel, alpha included, scales with hover, which fades the premultiplied colour
        // evenly to nothing.
        auto scaled = [hover](float channel) { return static_cast<std::uint8_t>(std::lround(channel * hover)); };
        painter.stroke_rect_inside(r.expand(2), 8, 1.5f, Colour{scaled(255), scaled(232), scaled(178), scaled(255)});
    }
    if (input.keyboard_focus) painter.stroke_rect_inside(r.expand(4), 9, 2, palette::BLUE);
}

void paint_disabled_button(const Painter& painter, const Rect& b, std::string_view label) {
    painter.fill_rect(b, 6, Colour{9, 22, 35, 220});
    painter.line({b.x0 + 7, b.y0 + 1.5f}, {b.x1 - 7, b.y0 + 1.5f}, 1, Colour{16, 18, 20, 20});
    painter.stroke_rect_inside(b, 6, 1, palette::LINE);
    paint_centred(painter, layout_text(FontFamily::Display, 22, palette::TEXT_MUTED, std::string(label)), b.centre());
}

std::vector<std::string> normal_components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const auto& text = part.native();
        // Empty elements, such as the one after a trailing separator, and "." elements are
        // dropped. The comparison stays lexical: ".." is kept and symbolic links are not resolved.
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

}  // namespace

bool install_mode(const LauncherApp& app) {
    // A null status never counts as an install, since fresh_install is read only through a present
    // status.
    return app.phase == Phase::Download && !app.busy && app.status && app.status->fresh_install;
}

bool play_button_enabled(const LauncherApp& app) { return app.phase == Phase::Ready || install_mode(app); }

// Install mode is checked first because it also holds in the Download phase. Any phase not named
// here shows UPDATING while busy and a disabled PLAY otherwise.
std::string_view play_button_label(const LauncherApp& app) {
    if (install_mode(app)) return "INSTALL";
    if (app.phase == Phase::Ready) return "PLAY";
    if (app.phase == Phase::Checking) return "CHECKING\u2026";
    if (app.phase == Phase::OpeningGame) return "STARTING\u2026";
    return app.busy ? "UPDATING\u2026" : "PLAY";
}

std::string_view play_caption(const LauncherApp& app) {
    if (install_mode(app)) return "ONE-TIME DOWNLOAD";
    if (play_button_enabled(app)) return realm_caption;
    if (app.phase == Phase::OpeningGame) return "PREPARING CLIENT";
    return "AVAILABLE WHEN UPDATE COMPLETES";
}

std::string version_line(const LauncherApp& app) {
    // With no status, the version is empty and the line reads "Version  ·  Up to date". With no
    // repair count it also says up to date, a count of zero says all files were verified, and any
    // other count is shown.
    const std::string version = app.status ? std::to_string(app.status->installed.value) : std::string();
    if (!app.repaired_count) return fmt::format("Version {}  \u00b7  Up to date", version);
    if (*app.repaired_count == 0) return fmt::format("Version {}  \u00b7  All files verified", version);
    return fmt::format("Version {}  \u00b7  {} files repaired", version, *app.repaired_count);
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    // An absolute path never equals a relative one. "/games/./mb/" equals "/games/mb", but
    // "/games/../mb" does not equal "/mb".
    if (a.is_absolute() != b.is_absolute()) return false;
    return normal_components(a) == normal_components(b);
}

float play_glow_strength(bool reduce_motion, float phase_time, float hover, double now) {
    // The glow ramps in over the first 0.35 s of the phase and pulses with a 2.4 s period, with
    // the pulse between 0.45 and 1.0. Reduced motion drops the ramp and fixes the pulse at 0.725,
    // the middle of that range. So with reduced motion a full hover gives 0.6 + 0.725 = 1.325.
    const float ramp = reduce_motion ? 1.0f : std::min(phase_time / 0.35f, 1.0f);
    const float wave = std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(now) / 2.4f);
    const float pulse = reduce_motion ? 0.725f : 0.45f + 0.55f * (0.5f + 0.5f * wave);
    return ramp * (0.6f * hover + pulse);
}

void play_panel(LauncherApp& app, Gui& gui, const Rect& panel, double now) {
    const Painter painter{ImGui::GetWindowDrawList()};
    painter.fill_rect(panel, 0, Colour{5, 12, 21, 205});
    painter.line({panel.x0, panel.y0}, {panel.x1, panel.y0}, 1, palette::LINE);

    switch (app.phase) {
        case Phase::Ready: paint_ready_card(app, painter, panel); break;
        case Phase::OpeningGame: paint_opening_card(painter, panel); break;
        // The status card stops 288 points from the right edge, which leaves room for the 232-wide
        // button and its margins.
        default: status_card(app, gui, painter, Rect{panel.x0 + 24, panel.y0, panel.x1 - 288, panel.y1}, now); break;
    }

    // Decided before anything is pressed, so that the frame paints one state.
    const bool installing = install_mode(app);
    const bool enabled = play_button_enabled(app);
    const std::string_view label = play_button_label(app);
    const std::string_view caption = play_caption(app);

    const Rect button{panel.x1 - 256, panel.y0 + 20, panel.x1 - 24, panel.y0 + 84};
    // A disabled button senses hover only and shows no hand cursor. Its hover target stays false,
    // so any glow animation runs back to 0.
    const Interaction input = interact(button, "play-button", enabled, enabled);
    const float hover = animate_bool(gui, "play-button-hover", enabled && (input.hovered || input.keyboard_focus),
                                     hover_seconds);

    if (enabled) paint_enabled_button(app, painter, button, input, hover, now, label);
    else paint_disabled_button(painter, button, label);

    paint_centred(painter, bold_label(std::string(caption), palette::TEXT_MUTED),
                  {button.centre().x, panel.y0 + 100});

    // Acting on the click after painting keeps this frame's picture matching the state read before
    // the click. A phase change shows from the next frame.
    if (!enabled || !input.clicked) return;
    if (installing) {
        // When the chosen folder is already the install folder, the update starts in place.
        // Otherwise the running executable is moved into the target first.
        if (same_folder(app.install_target, app.install_folder)) begin_install(app, gui);
        else move_launcher_to_folder(app, gui, app.install_target, platform::executable_path());
    } else if (app.phase == Phase::Ready) {
        start_game(app, gui);
    }
}

void start_game(LauncherApp& app, Gui& gui) {
    // The phase changes before the spawn, so the panel shows the opening card from the next frame.
    // A failed spawn goes back to Ready and shows the cause, worked out from the error number, for
    // game_toast_seconds.
    app.phase = Phase::OpeningGame;
    app.opening_timer = 0;

    const platform::ProcessSpec game{.program = app.game_exe,
                                     .working_folder = app.install_folder,
                                     .environment = {{"MARIVOLT_LAUNCHER", "1"}}};
    // The game gets MARIVOLT_LAUNCHER=1 in its environment and runs from the install folder. The
    // window is closed only after a successful start, and only when close_after_start is set.
    platform::allow_running(app.game_exe);
    if (auto started = platform::spawn_detached(game); !started) {
        app.phase = Phase::Ready;
        app.show_toast(fmt::format("Could not start {}: {}", utf8_lossy(app.game_exe.native()),
                                   display_io_cause(IoCause::from_errno(started.error().value()))),
                       gui.now(), game_toast_seconds);
        return;
    }
    if (app.close_after_start) gui.close();
}

void begin_install(LauncherApp& app, Gui& gui) {
    // Does nothing while busy or outside the Download and Interrupted phases, so repeated clicks
    // cannot queue a second update.
    if (app.busy || (app.phase != Phase::Download && app.phase != Phase::Interrupted)) return;
    if (app.desktop_shortcut) create_desktop_shortcut(app, gui, platform::executable_path());
    // Clears the pause both in the app and in the control flag shared with the worker before the
    // Update command is sent. Otherwise the worker could start out paused.
    app.paused = false;
    app.control->paused.store(false, std::memory_order_relaxed);
    app.busy = true;
    app.message.clear();
    app.send(WorkerCommand::Update);
}

}  // namespace mb
