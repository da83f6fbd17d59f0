#pragma once
// The per-frame update: events from the worker, the phase machine, the order
// of painting, the small windows, the toast and the repaint policy. The state
// steps know nothing of the toolkit, so plain tests drive them.

#include <array>
#include <cstddef>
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
// few milliseconds at most; beyond that as far apart as keeps the pulse's
// frames to an eighth of one core, however dear they are.
double pulse_interval(double frame_cost);

// The interval between frames while something moves (a job, the bar, a
// toast, a young phase): 16 ms while a frame costs a few milliseconds at
// most; beyond that as far apart as keeps them to a quarter of one core. On
// a dear display a figure then changes a few times a second.
double motion_interval(double frame_cost);

// The same with motion reduced: 100 ms, or as far apart as keeps the frames
// to a twenty-fifth of one core.
double reduced_motion_interval(double frame_cost);

// What drawn frames lately cost, to pace the next ones by: the pacing stands
// on a frame's cost predicting the next one's. The median of the last five,
// so that one or two dear frames (a whole repaint after the window was
// uncovered, a page that changes) hardly move it, while a lasting change
// (another display scale, a busier machine) shows within three frames.
//
// The window's first frames are left out: they build what the renderer
// keeps (the font atlas, the pictures, the shader of each kind of drawing it
// meets first), one-off work that can cost a hundred times an ordinary frame
// and would hold the first paced frames back for most of a second. Until
// enough ordinary frames are known, the cost is not known and frames come at
// the policy's own interval.
class FrameCosts {
public:
    static constexpr std::size_t start_up_frames = 3;  // drawn first, left out
    static constexpr std::size_t known_after = 3;      // costs kept before one is typical

    // A drawn frame's cost in seconds; a clock that ran backwards tells nothing.
    void add(double seconds);
    // The median of the costs kept (the lower one of two); 0: not known yet.
    double typical() const;

private:
    std::array<double, 5> last_{};
    std::size_t count_ = 0, next_ = 0, drawn_ = 0;
};
void request_next_repaint(const LauncherApp& app, Gui& gui);

// The settings and article windows.
void show_windows(LauncherApp& app, Gui& gui);

// The toast's box: centred on the middle of the content area's bottom edge.
Rect toast_box(const Rect& content, float text_width);
// Draws the toast, or drops it once it has expired.
void paint_toast(LauncherApp& app, const Painter& painter, const Rect& content, double now);

}  // namespace mb
