#pragma once
// The left side of the play panel while the game is neither ready nor
// starting: title, percentage, progress bar, detail line, the three step chips
// and the Retry / Update / Pause / Resume button (or, for a fresh install, the
// folder choice and the desktop shortcut switch).

#include <cstdint>
#include <string>
#include <string_view>

namespace mb {

struct LauncherApp;
class Gui;
struct Painter;
struct Rect;
enum class Phase : std::uint8_t;

// The bold line at the top of the card.
std::string_view status_title(const LauncherApp& app);
// The muted line under the bar.
std::string status_detail(const LauncherApp& app);
// `progress` (0..1) as a whole percentage, "42%".
std::string status_percentage(float progress);

// A job runs, is not paused, and is in one of its three stages.
bool progress_active(const LauncherApp& app);

// The step the phase stands at: 1 Download, 2 Apply, 3 Verify.
int current_step(Phase phase);
enum class ChipState : std::uint8_t { Done, Current, ToCome };
ChipState chip_state(int step, int current);

enum class StatusAction : std::uint8_t {
    None,          // no control in this phase
    ChooseFolder,  // "Change…" and "Desktop shortcut", before a fresh install
    Button,        // Retry, Update, Pause or Resume
};
StatusAction status_action(const LauncherApp& app);
// "Retry", "Resume", "Pause" or "Update".
std::string_view status_button_label(const LauncherApp& app);
// A click on that button: pause or resume a running job, else start the update
// (or, while no check has answered yet, check again).
void press_status_button(LauncherApp& app);

// Paints the card in `card` and handles its controls.
void status_card(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& card, double now);

}  // namespace mb
