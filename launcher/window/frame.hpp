#pragma once
// The per-frame update: events from the worker, the phase machine, the order
// of painting, the small windows, the toast and the repaint policy. The state
// steps know nothing of the toolkit, so plain tests drive them.

#include <optional>

#include "brondal-patch/events.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/painting.hpp"

namespace mb {

class Gui;

// Where the parts of the window stand, from the root region.
struct FrameLayout {
    Rect root;
    Rect title_bar;   // 64 high across the top
    Rect rail;        // 88 wide down the left, below the title bar
    Rect play_panel;  // 128 high along the bottom, right of the rail
    Rect content;     // the pages: 24 inside the rest
};
FrameLayout frame_layout(const Rect& root);

// The frame step: seconds since the previous frame, clamped to 0..0.15; 0 on
// the first frame.
float frame_step(std::optional<double> last_frame_time, double now);

void apply_worker_event(LauncherApp& app, WorkerEvent event, double now);
// The game-start timer and the automatic start of a pending update.
void advance_phase(LauncherApp& app, float dt);
// The eased bar value and the age of the phase.
void smooth_progress(LauncherApp& app, float dt);

// After how long the next frame is wanted; none: only on input or a worker event.
std::optional<double> next_repaint_delay(const LauncherApp& app);
void request_next_repaint(const LauncherApp& app, Gui& gui);

// The settings and article windows.
void show_windows(LauncherApp& app, Gui& gui);

// The toast's box: centred on the middle of the content area's bottom edge.
Rect toast_box(const Rect& content, float text_width);
// Draws the toast, or drops it once it has expired.
void paint_toast(LauncherApp& app, const Painter& painter, const Rect& content, double now);

}  // namespace mb
