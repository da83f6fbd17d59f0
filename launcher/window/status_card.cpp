/*
 * Paints the status card: a title and percentage, a progress bar, one detail row, three step
 * chips, and an action control that depends on the phase. status_card calls the painting helpers
 * in order each frame. Its texts come from status_title, status_detail and status_percentage,
 * which read the app's phase, busy and paused flags and counters. status_action chooses one of
 * three things: a folder button with a shortcut checkbox, a single Pause/Resume/Update/Retry
 * button, or nothing. press_status_button turns that button's press into a pause toggle, written
 * to the shared transfer control, or into an Update or Check command.
 */
#include "launcher/window/status_card.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "error/patch_error.hpp"
#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/first_install.hpp"
#include "launcher/window/format.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/painting.hpp"

namespace mb {

namespace {

// Without a status no check has answered, so the install does not count as fresh.
bool fresh(const LauncherApp& app) { return app.status && app.status->fresh_install; }

std::string download_detail(const LauncherApp& app) {
    // A paused download is tested first, so it shows only the byte counts, with no speed or time
    // left.
    if (app.busy && app.paused)
        return fmt::format("{} / {}  \u00b7  Paused", format_byte_size(app.done), format_byte_size(app.total));
    if (app.busy) {
        std::string time_left;
        // With a speed of 0 the time-left part is left out.
        if (app.speed > 0) {
            // The value is clamped at zero so the unsigned subtraction cannot wrap when done
            // passes total; for example, done 120 and total 100 give 0.
            const std::uint64_t remaining = app.done > app.total ? 0 : app.total - app.done;
            time_left = fmt::format("  \u00b7  {} left", format_time_left(remaining, app.speed));
        }
        return fmt::format("{} / {}  \u00b7  {}/s{}", format_byte_size(app.done), format_byte_size(app.total),
                           format_byte_size(saturate_to_u64(app.speed)), time_left);
    }
    // When idle in Download, the card shows the size still to fetch, which is 0 until a status has
    // arrived.
    const std::uint64_t bytes = app.status ? app.status->download_bytes : 0;
    if (fresh(app)) return fmt::format("{} into {}", format_byte_size(bytes), utf8_lossy(app.install_target.native()));
    const std::string installed = app.status ? std::to_string(app.status->installed.value) : std::string();
    const std::string latest = app.status ? std::to_string(app.status->latest.value) : std::string();
    return fmt::format("Version {} \u2192 {}  \u00b7  {}", installed, latest, format_byte_size(bytes));
}

Colour accent(const LauncherApp& app) { return app.phase == Phase::Interrupted ? palette::DANGER : palette::BLUE; }

void paint_bar(const LauncherApp& app, const Painter& painter, const Rect& card, double now) {
    const float x0 = card.x0;
    // The track is a strip 12 px high, from 42 to 54 px below the card top, and runs the card's
    // full width.
    const float top = card.y0 + 42;
    const float bottom = card.y0 + 54;
    const Rect track{x0, top, card.x1, bottom};
    painter.fill_rect(track, 6, palette::TRACK);
    painter.stroke_rect_outside(track, 6, 1, palette::LINE);

    // The width follows shown_progress, not progress; a card 400 px wide at 0.5 gives 200. At 1 px
    // or less, only the empty track is drawn.
    const float w = card.width() * app.shown_progress;
    if (w <= 1) return;
    // The fill fades in over 0.21 s after a phase change, so a phase_time of 0.105 gives opacity
    // 0.5; with reduced motion it shows at full strength at once.
    const Painter fill = painter.with_opacity(app.reduce_motion ? 1.0f : std::min(app.phase_time / 0.21f, 1.0f));
    const bool active = progress_active(app);

    struct Glow {
        float grow;
        std::uint8_t alpha;
    };
    // Three stacked halos, the widest one faintest. While progress is not active, each alpha is
    // cut to a third by integer division; for example, 18 becomes 6.
    for (const Glow glow : {Glow{8, 6}, Glow{5, 10}, Glow{2.5f, 18}}) {
        const auto alpha = static_cast<std::uint8_t>(active ? glow.alpha : glow.alpha / 3);
        fill.fill_rect(Rect{x0, top, x0 + w, bottom}.expand2(0, glow.grow), 8, at_alpha(palette::BLUE, alpha));
    }

    // The end radius is at most 6 px and at most half the width, so the ends of a narrow bar fit
    // inside it; a width of 8 gives radius 4.
    paint_soft_edge(fill, Rect{x0, top, x0 + w, bottom}, std::min(6.0f, w / 2), rgb(26, 84, 136),
                    app.paused ? palette::STEEL : palette::BLUE, true);
    fill.line({x0 + 5, card.y0 + 44}, {x0 + w - 5, card.y0 + 44}, 1.5f, Colour{78, 86, 90, 90});

    // The moving sheen needs more than 24 px of bar, active progress, and motion that is not
    // reduced.
    if (w > 24 && !app.reduce_motion && active) {
        const float sweep = static_cast<float>(now) * 0.22f;
        // s is the fractional part of now × 0.22, so one pass takes about 4.5 s. At s = 0, xs is
        // x0 − 34 and the band's centre sits on the clip's left edge. At s = 1, xs is x0 + w + 34,
        // past the right edge.
        const float s = sweep - std::floor(sweep);
        const float xs = x0 + 6 - 40 + s * (w - 12 + 80);
        constexpr Colour band{175, 186, 190, 190};
        // The clip keeps the 80 px band inside the bar's inner span, 6 px in from each end.
        fill.push_clip(Rect{x0 + 6, top, x0 + w - 6, bottom});
        paint_gradient_rect(fill, Rect{xs, top, xs + 40, bottom}, palette::TRANSPARENT, band, true);
        paint_gradient_rect(fill, Rect{xs + 40, top, xs + 80, bottom}, band, palette::TRANSPARENT, true);
        fill.pop_clip();
    }

    // The three-circle head marks the leading edge of the fill only while progress is active.
    if (active) {
        const ImVec2 head{x0 + w - 2, card.y0 + 48};
        fill.circle_filled(head, 10, Colour{8, 16, 21, 22});
        fill.circle_filled(head, 5, Colour{56, 78, 89, 90});
        fill.circle_filled(head, 2, Colour{230, 248, 255, 255});
    }
}

void paint_chips(const LauncherApp& app, const Painter& painter, const Rect& card) {
    constexpr std::string_view labels[] = {"Download", "Apply", "Verify"};
    // k is the step in progress: 1 Download, 2 Apply, 3 Verify. Chips before it are done and chips
    // after it are still to come.
    const int k = current_step(app.phase);
    const Colour tint = accent(app);
    const float cy = card.y0 + 100;
    float x = card.x0;
    for (int i = 1; i <= 3; ++i) {
        const ChipState state = chip_state(i, k);
        const Colour label_colour = state == ChipState::Done      ? palette::STEEL
                                    : state == ChipState::Current ? palette::TEXT
                                                                  : palette::TEXT_MUTED;
        const auto label = layout_text(FontFamily::Proportional, 12, label_colour, std::string(labels[i - 1]));
        // Each chip is its label's width plus 40 px, which leaves room for the marker at x + 14
        // and the label at x + 28.
        const Rect chip{x, card.y0 + 88, x + label.extent.x + 40, card.y0 + 112};
        if (state == ChipState::Current) {
            painter.fill_rect(chip, 12, scale_colour(tint, 0.16f));
            painter.stroke_rect_inside(chip, 12, 1, scale_colour(tint, 0.7f));
        } else {
            painter.stroke_rect_inside(chip, 12, 1, palette::LINE);
        }

        const ImVec2 marker{x + 14, cy};
        const std::string number = std::to_string(i);
        switch (state) {
            case ChipState::Done:
                painter.circle_filled(marker, 7, Colour{94, 170, 136, 217});
                painter.line({marker.x - 4, marker.y}, {marker.x - 1, marker.y + 3}, 1.75f, palette::BACKGROUND);
                painter.line({marker.x - 1, marker.y + 3}, {marker.x + 4.5f, marker.y - 3.5f}, 1.75f,
                             palette::BACKGROUND);
                break;
            case ChipState::Current:
                painter.circle_filled(marker, 7, tint);
                paint_centred(painter, layout_text(FontFamily::Bold, 10, palette::BACKGROUND, number), marker);
                break;
            case ChipState::ToCome:
                painter.circle_stroke(marker, 6.5f, 1, palette::TEXT_MUTED);
                paint_centred(painter, layout_text(FontFamily::Bold, 10, palette::TEXT_MUTED, number), marker);
                break;
        }
        label.paint(painter, {x + 28, cy - label.extent.y * 0.5f});

        if (i < 3) {
            // A connector is drawn in the done colour when the step on its left is finished. In
            // Apply (k = 2) the first connector is coloured and the second is plain. The next chip
            // starts 28 px past this chip's right edge, just after the 12 px line.
            painter.line({chip.x1 + 8, cy}, {chip.x1 + 20, cy}, 1, i < k ? Colour{66, 120, 96, 153} : palette::LINE);
            x = chip.x1 + 28;
        }
    }
}

bool small_button(const char* label, const Rect& r) {
    return placed_button(r, label,
                         ButtonLook{.family = FontFamily::Proportional,
                                    .text_size = 12,
                                    .text = palette::TEXT,
                                    .fill = palette::TRACK,
                                    .border = palette::LINE,
                                    .radius = 12});
}

void shortcut_checkbox(LauncherApp& app, const Rect& area) {
    ImGui::PushFont(find_font(FontFamily::Proportional, 12));
    ImGui::SetCursorScreenPos({area.x0, area.centre().y - ImGui::GetTextLineHeight() * 0.5f});
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::TEXT));
    line_checkbox("Desktop shortcut", &app.desktop_shortcut);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void action_area(LauncherApp& app, const Rect& card) {
    switch (status_action(app)) {
        case StatusAction::None: return;
        case StatusAction::ChooseFolder:
            // The folder button and the desktop shortcut checkbox share the chip row at the right
            // of the card. They appear only while a fresh install waits to start.
            if (small_button("Change\u2026##install-folder", {card.x1 - 232, card.y0 + 88, card.x1 - 156, card.y0 + 112}))
                pick_install_folder(app);
            shortcut_checkbox(app, {card.x1 - 148, card.y0 + 88, card.x1, card.y0 + 112});
            return;
        case StatusAction::Button: {
            // The label changes with the state; the id stays, so a press that
            // spans a change of label still counts.
            const std::string label = fmt::format("{}##status-action", status_button_label(app));
            if (small_button(label.c_str(), {card.x1 - 88, card.y0 + 88, card.x1, card.y0 + 112}))
                press_status_button(app);
            return;
        }
    }
}

}  // namespace

std::string_view status_title(const LauncherApp& app) {
    switch (app.phase) {
        case Phase::Checking: return "Checking for updates";
        case Phase::Download:
            if (app.paused) return "Download paused";
            // In Download, the title tells a running job from a waiting one and a fresh install
            // from an update; paused is tested first.
            if (app.busy) return fresh(app) ? "Installing the game" : "Downloading update";
            return fresh(app) ? "Ready to install" : "Update available";
        case Phase::Apply: return "Applying patch";
        case Phase::Verify: return app.repairing ? "Checking game files" : "Verifying game files";
        case Phase::Ready: return "Ready to play";
        case Phase::OpeningGame: return "Opening game";
        case Phase::Interrupted: return "Update interrupted";
    }
    // Reached only for a phase value outside the listed ones.
    return {};
}

std::string status_detail(const LauncherApp& app) {
    switch (app.phase) {
        case Phase::Checking: return "Reading the release feed\u2026";
        case Phase::Download: return download_detail(app);
        // In Apply and Verify, done and total count files, not bytes.
        case Phase::Apply: return fmt::format("{} / {} files applied", app.done, app.total);
        case Phase::Verify: return fmt::format("{} / {} files checked", app.done, app.total);
        case Phase::Ready:
        case Phase::OpeningGame: return {};
        case Phase::Interrupted: return fmt::format("{}  Downloaded files are kept.", app.message);
    }
    return {};
}

std::string status_percentage(float progress) {
    // The value is rounded to a whole percent; a progress of 0.456 gives "46%".
    return fmt::format("{}%", saturate_to_u64(std::round(static_cast<double>(progress) * 100)));
}

bool progress_active(const LauncherApp& app) {
    return app.busy && !app.paused &&
           (app.phase == Phase::Download || app.phase == Phase::Apply || app.phase == Phase::Verify);
}

// Ready and OpeningGame count as step 3, so Download and Apply show as done and Verify as current.
// Interrupted goes back to step 1.
int current_step(Phase phase) {
    switch (phase) {
        case Phase::Apply: return 2;
        case Phase::Verify:
        case Phase::Ready:
        case Phase::OpeningGame: return 3;
        case Phase::Checking:
        case Phase::Download:
        case Phase::Interrupted: return 1;
    }
    return 1;
}

// Example: step 2 while current is 3 gives Done, step 3 gives Current, and step 3 while current is
// 2 gives ToCome.
ChipState chip_state(int step, int current) {
    if (step < current) return ChipState::Done;
    if (step == current) return ChipState::Current;
    return ChipState::ToCome;
}

StatusAction status_action(const LauncherApp& app) {
    // The folder choice is offered only before a fresh install starts. Once busy, the same phase
    // shows the Pause button instead.
    if (app.phase == Phase::Download && !app.busy && fresh(app)) return StatusAction::ChooseFolder;
    if (app.phase == Phase::Download || app.phase == Phase::Interrupted) return StatusAction::Button;
    return StatusAction::None;
}

std::string_view status_button_label(const LauncherApp& app) {
    // Interrupted is tested first, so it reads Retry whatever busy holds.
    if (app.phase == Phase::Interrupted) return "Retry";
    if (app.busy) return app.paused ? "Resume" : "Pause";
    return "Update";
}

void press_status_button(LauncherApp& app) {
    // While a job runs, a press only toggles the pause, and the new state is mirrored into the
    // shared transfer control.
    if (app.busy) {
        app.paused = !app.paused;
        app.control->paused.store(app.paused, std::memory_order_relaxed);
        return;
    }
    // An idle press outside Download and Interrupted does nothing.
    if (app.phase != Phase::Download && app.phase != Phase::Interrupted) return;
    // The pause is cleared in both places first, so that a Retry after a paused download does not
    // start paused.
    app.paused = false;
    app.control->paused.store(false, std::memory_order_relaxed);
    app.busy = true;
    app.message.clear();
    // Until a check has answered nothing is known of the folder, so a Retry
    // after a failed first check checks again: a fresh install then waits for
    // INSTALL as on any start, instead of installing here unasked.
    app.send(app.status ? WorkerCommand::Update : WorkerCommand::Check);
}

void status_card(LauncherApp& app, Gui&, const Painter& painter, const Rect& card, double now) {
    const bool interrupted = app.phase == Phase::Interrupted;
    layout_text(FontFamily::Bold, 16, interrupted ? palette::DANGER : palette::TEXT, std::string(status_title(app)))
        .paint(painter, {card.x0, card.y0 + 16});
    const auto percent = layout_text(FontFamily::Bold, 14, palette::BLUE, status_percentage(app.progress));
    // The percentage is right-aligned: its left edge is the card's right edge minus the text's
    // width.
    percent.paint(painter, {card.x1 - percent.extent.x, card.y0 + 16});

    paint_bar(app, painter, card, now);

    // One row within the card: a long failure text or folder would otherwise
    // run under the PLAY button and out of the window.
    const auto detail = wrap_rows(find_font(FontFamily::Proportional, 12), 12, status_detail(app), card.width(), 1);
    // A detail that yields no row paints nothing.
    if (!detail.empty())
        layout_text(FontFamily::Proportional, 12, interrupted ? palette::DANGER : palette::TEXT_MUTED, detail.front())
            .paint(painter, {card.x0, card.y0 + 62});

    // The chips and action controls come last, 88 to 112 px below the card top, under the detail
    // row at 62.
    paint_chips(app, painter, card);
    action_area(app, card);
}

}  // namespace mb
