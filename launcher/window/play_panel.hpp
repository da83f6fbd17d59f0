#pragma once
// The strip along the bottom of the window: where things stand on the left,
// the PLAY / INSTALL button on the right, and the start of the game.

#include <filesystem>
#include <string>
#include <string_view>

namespace mb {

struct LauncherApp;
class Gui;
struct Rect;

// A fresh install that waits for the user's INSTALL.
bool install_mode(const LauncherApp& app);
// The button can be pressed: PLAY in Ready, or INSTALL.
bool play_button_enabled(const LauncherApp& app);
// "INSTALL", "PLAY", "CHECKING…", "STARTING…" or "UPDATING…".
std::string_view play_button_label(const LauncherApp& app);
// The small line under the button.
std::string_view play_caption(const LauncherApp& app);

// The game world's home city and its alpha realm.
inline constexpr std::string_view realm_caption = "VELMORA CITADEL  \u00b7  EMBERFALL ALPHA REALM";

// "Version {}  ·  Up to date" and its variants after a repair.
std::string version_line(const LauncherApp& app);

// Whether two folders are the same as paths, component by component; a
// trailing separator or a "." component makes no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// How strongly the enabled button glows: it fades in over 0.35 s after a
// phase change and pulses with a 2.4 s period, unless motion is reduced.
float play_glow_strength(bool reduce_motion, float phase_time, float hover, double now);

// Paints the panel in `panel` and acts on a press of its button.
void play_panel(LauncherApp& app, Gui& gui, const Rect& panel, double now);

// Starts the game without waiting for it; a start that fails returns to Ready
// with a toast.
void start_game(LauncherApp& app, Gui& gui);

// Starts the install into the current install folder.
void begin_install(LauncherApp& app, Gui& gui);

}  // namespace mb
