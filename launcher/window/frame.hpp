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

// After how long the next frame is wanted; none: only on input or a worker
// event. `frame_cost` is what a frame lately costs (0: not known).
std::optional<double> next_repaint_delay(const LauncherApp& app, double frame_cost = 0);

// The interval between the PLAY pulse's frames: 33 ms while a frame costs a
// few milliseconds at most; beyond that the pulse slows so that its frames
// take about an eighth of the time, but never below 10 frames a second.
double pulse_interval(double frame_cost);

// The interval between frames while something moves (a job, the bar, a
// toast, a young phase): 16 ms while a frame costs a few milliseconds at
// most; beyond that frames come as far apart as keeps them to about a
// quarter of the time, but never fewer than 20 a second, so that the bar
// still moves smoothly.
double motion_interval(double frame_cost);

// The typical cost of a frame, from the last estimate (0: none yet) and the
// cost of the frame just shown: one slow frame does not slow the pulse much.
double typical_frame_cost(double previous, double sample);
void request_next_repaint(const LauncherApp& app, Gui& gui);

// The settings and article windows.
void show_windows(LauncherApp& app, Gui& gui);

// The toast's box: centred on the middle of the content area's bottom edge.
Rect toast_box(const Rect& content, float text_width);
// Draws the toast, or drops it once it has expired.
void paint_toast(LauncherApp& app, const Painter& painter, const Rect& content, double now);

}  // namespace mb
