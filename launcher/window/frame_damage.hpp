#pragma once
// What a frame changes on the screen compared with the frame before it, from
// the two frames' drawing alone. A frame that only recolours a few shapes
// (the PLAY button's pulse, a bar that moves) repaints that area and keeps
// the rest of the picture; one whose shapes, textures or clipping differ
// repaints everything. Knows Dear ImGui's draw data, not GL.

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

private:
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
    bool kept_ = false;
    ImVec2 display_pos, display_size, framebuffer_scale;
    std::vector<List> lists_;
    int list_count_ = 0;
};

// Narrows every command's clipping to `area` for as long as it lives, for a
// repaint of that area alone; `saved` holds the draw data's own clipping
// meanwhile (kept by the caller, so that it keeps its capacity).
class ClipToArea {
public:
    ClipToArea(ImDrawData& data, const Rect& area, std::vector<ImVec4>& saved);
    ~ClipToArea();
    ClipToArea(const ClipToArea&) = delete;
    ClipToArea& operator=(const ClipToArea&) = delete;

private:
    ImDrawData& data_;
    std::vector<ImVec4>& saved_;
};

}  // namespace mb
