/*
 * Draws the content of the settings window and carries out its two actions. Each frame,
 * settings_window paints the preferences, the download limit row and the repair button. It also
 * stores the rate for the current limit choice into the shared transfer control.
 * download_limit_row and download_limit_choices draw the drop-down and update the choice through a
 * reference. A repair click goes through start_repair, which marks the app busy and repairing and
 * sends Repair to the worker.
 */
#include "launcher/window/settings.hpp"

#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "error/patch_error.hpp"
#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/painting.hpp"

namespace mb {

namespace {

constexpr Colour heading_colour = palette::GOLD;
constexpr Colour note_colour = palette::TEXT_MUTED;

}  // namespace

std::uint64_t speed_limit_rate(std::uint64_t choice) {
    // Only three choices exist; anything else is a broken invariant, held to no limit.
    return choice < speed_limit_choices.size() ? speed_limit_choices[choice].bytes_per_second : 0;
}

bool repair_enabled(const LauncherApp& app) {
    return !app.busy && (app.phase == Phase::Ready || app.phase == Phase::Interrupted);
}

void start_repair(LauncherApp& app) {
    app.busy = true;
    app.repairing = true;
    // Clearing message keeps an earlier failure text from being carried into the repair.
    app.message.clear();
    app.send(WorkerCommand::Repair);
    app.settings_open = false;
}

void settings_window(LauncherApp& app) {
    coloured_text(FontFamily::Proportional, 18, heading_colour, "Preferences");
    line_checkbox("Reduce ambient motion", &app.reduce_motion);
    line_checkbox("Close launcher after game starts", &app.close_after_start);
    download_limit_row(app.speed_limit_choice);
    // Written every frame the window shows, so the choice is in force from
    // the first frame; closing the window leaves the last rate in place.
    app.control->speed_limit.store(speed_limit_rate(app.speed_limit_choice), std::memory_order_relaxed);
    coloured_text(FontFamily::Proportional, 12, note_colour, "Preferences last until the launcher closes.");

    ImGui::Dummy({0, 8});
    ImGui::Separator();

    coloured_text(FontFamily::Proportional, 18, heading_colour, "Game files");
    // A deep folder wraps inside the window rather than running out of it.
    ImGui::PushTextWrapPos(0.0f);
    coloured_text(FontFamily::Proportional, 12, note_colour,
                  fmt::format("Installation: {}", utf8_lossy(app.install_folder.native())));
    ImGui::PopTextWrapPos();

    const bool enabled = repair_enabled(app);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button("Verify and repair files");
    ImGui::EndDisabled();
    // enabled is tested beside the click, so start_repair runs only in a state that repair_enabled
    // allows.
    if (clicked && enabled) start_repair(app);
}

bool download_limit_row(std::uint64_t& choice) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Download limit");
    ImGui::SameLine();
    // An out-of-range choice shows an empty preview instead of reading past the labels; for
    // example, choice 3 gives "".
    const std::string_view current = choice < speed_limit_labels.size() ? speed_limit_labels[choice] : "";
    // The combo takes a null-terminated string, which a string_view does not promise, so the label
    // is copied.
    const std::string preview(current);
    bool changed = false;
    ImGui::SetNextItemWidth(160);
    // The "##" id shows no text of its own; the visible label is the "Download limit" text drawn
    // before it on the same line.
    if (ImGui::BeginCombo("##download-limit", preview.c_str())) {
        changed = download_limit_choices(choice, speed_limit_labels);
        ImGui::EndCombo();
    }
    return changed;
}

bool download_limit_choices(std::uint64_t& choice, std::span<const std::string_view> labels) {
    bool changed = false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string label(labels[i]);
        const bool selected = choice == i;
        // Clicking the entry already chosen leaves changed false. For example, with choice 1, a
        // click on entry 1 returns false, and a click on entry 2 sets the choice to 2 and returns
        // true.
        if (ImGui::Selectable(label.c_str(), selected) && !selected) {
            choice = i;
            changed = true;
        }
        // Gives the current entry the default focus when the list opens.
        if (selected) ImGui::SetItemDefaultFocus();
    }
    return changed;
}

}  // namespace mb
