#pragma once
// What a frame changes on the screen compared with the frame before it, from
// the two frames' drawing alone. A frame that recolours or moves a few shapes
// (the PLAY button's pulse, a bar that moves) or rewrites a text (a figure
// that gains a digit) repaints that area and keeps the rest of the picture;
// one whose textures, clipping or callbacks differ repaints everything. Knows
// Dear ImGui's draw data and the arithmetic of its OpenGL backend's scissor,
// not GL.

#include <vector>

#include <imgui.h>

#include "launcher/window/painting.hpp"

namespace mb {

struct Damage {
    enum class Kind { Nothing, Area, Everything };
    Kind kind = Kind::Everything;
    Rect area;  // for Area: in the draw data's coordinates
};

// One frame's drawing, kept to compare the next frame with. Its buffers keep
// their capacity from frame to frame.
class DrawRecord {
public:
    // Keeps `data` as the picture now on the screen.
    void keep(const ImDrawData& data);
    // Forgets it: the next frame repaints everything.
    void forget() { kept_ = false; }

    // What `now` changes compared with the kept frame.
    Damage compare(const ImDrawData& now) const;

    struct Command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned vertex_offset, index_offset, count;
        bool callback;
        bool operator==(const Command&) const;
    };
    struct List {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
    };

private:
    bool kept_ = false;
    ImVec2 display_pos, display_size, framebuffer_scale;
    std::vector<List> lists_;
    int list_count_ = 0;
    mutable std::vector<Command> scratch_;  // the compared frame's commands
};

// A box of whole framebuffer pixels, rows counted from the top, ends
// excluded: what a partial repaint clears and the only pixels it draws.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelBox&) const = default;
};

// The framebuffer's height as the OpenGL backend derives it from the draw
// data; its scissor rows are counted from it.
int backend_framebuffer_height(const ImDrawData& data);

// `area` (in the draw data's coordinates) grown to whole framebuffer pixels
// at the draw data's scale, within the framebuffer.
PixelBox pixel_box(const ImDrawData& data, const Rect& area);

// The pixels the OpenGL backend's scissor lets through for a command's clip
// rectangle: it truncates the scaled corner and the scaled size, so at a
// fractional scale that is not simply the rectangle rounded.
PixelBox backend_scissor(const ImDrawData& data, const ImVec4& clip);

// A clip rectangle for which that scissor is exactly `box`.
ImVec4 clip_for_scissor(const ImDrawData& data, const PixelBox& box);

// Narrows every command's scissor to its part of `box` for as long as it
// lives, for a repaint of that box alone: each command then draws exactly the
// pixels of the box it draws in a whole repaint. `saved` holds the draw
// data's own clipping meanwhile (kept by the caller, so that it keeps its
// capacity).
class ClipToBox {
public:
    ClipToBox(ImDrawData& data, const PixelBox& box, std::vector<ImVec4>& saved);
    ~ClipToBox();
    ClipToBox(const ClipToBox&) = delete;
    ClipToBox& operator=(const ClipToBox&) = delete;

private:
    ImDrawData& data_;
    std::vector<ImVec4>& saved_;
};

}  // namespace mb
