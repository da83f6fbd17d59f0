#pragma once
// The picture a window shows, kept in a framebuffer of its own so that a frame
// which changes only part of it repaints only that part; each frame is then
// copied (and its samples resolved) into the framebuffer shown.

#include "launcher/window/frame_damage.hpp"

struct ImDrawData;

namespace mb {

class ImGuiSession;

class FrameTarget {
public:
    FrameTarget() = default;
    ~FrameTarget();
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    // Makes the target `width` x `height` with `samples` per pixel (fewer
    // where the renderer refuses them). False when it has no pixels of the
    // last frame: made anew, or none to be had (then frames go straight to
    // the framebuffer shown, whole).
    bool fit(int width, int height, int samples);

    bool ready() const { return framebuffer_ != 0; }
    void bind() const;

    // Copies `box` of the picture into `destination` (0: the window's); the
    // rest of the destination keeps what it had.
    void present(unsigned destination, const PixelBox& box) const;

private:
    bool make(int samples);
    void release();

    unsigned framebuffer_ = 0, colour_ = 0;
    int width_ = 0, height_ = 0, asked_samples_ = -1;
    bool refused_ = false;
};

// What a frame drew: what changed, the pixels repainted (all of them for
// Everything, none for Nothing), and whether through the target, whose box
// was then copied into the framebuffer shown.
struct DrawnFrame {
    Damage damage;
    PixelBox box;
    bool through_target = false;
    bool drew() const { return damage.kind != Damage::Kind::Nothing && !box.empty(); }
};

// Draws a finished frame through `target`, repainting what `record` says
// changed, and copies into `shown` what it repainted where `shown` keeps its
// pixels from frame to frame (`shown_kept`), else the whole picture: a back
// buffer that is swapped may come back with anything in it.
DrawnFrame draw_frame(ImGuiSession& imgui, FrameTarget& target, DrawRecord& record, ImDrawData& data, int width,
                      int height, int samples, unsigned shown, bool shown_kept);

}  // namespace mb
