#include "launcher/window/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mb {

namespace {

using Command = DrawRecord::Command;

bool same(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
bool same(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
bool same(const ImDrawVert& a, const ImDrawVert& b) { return same(a.pos, b.pos) && same(a.uv, b.uv) && a.col == b.col; }

// memcmp, which must not be given the null pointer of an empty buffer.
bool same_bytes(const void* a, const void* b, std::size_t size) { return size == 0 || std::memcmp(a, b, size) == 0; }

Command command_of(const ImDrawCmd& cmd) {
    return {cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount, cmd.UserCallback != nullptr};
}

// The area to repaint grows by whole points and by one more on each side, for
// anti-aliased fringes and for samples that round outwards.
Rect whole_points(const Rect& r) {
    return {std::floor(r.x0) - 1, std::floor(r.y0) - 1, std::ceil(r.x1) + 1, std::ceil(r.y1) + 1};
}

struct Bounds {
    bool any = false;
    Rect box;
    void add(const ImVec2& p) {
        if (!any) {
            box = {p.x, p.y, p.x, p.y};
            any = true;
            return;
        }
        box = {std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x), std::max(box.y1, p.y)};
    }
};

// A draw list's triangles in drawing order; ImGui lays its commands' indices
// out one after another, so triangle t's corners are indices 3t to 3t + 2.
struct Triangles {
    const ImDrawVert* vertices;
    const ImDrawIdx* indices;
    const Command* commands;
    int command_count;
    unsigned count;

    // The command that draws triangle t, searched from `hint` (the command
    // of a neighbouring triangle).
    int command_of(unsigned t, int hint) const {
        int c = std::clamp(hint, 0, command_count - 1);
        const unsigned i = 3 * t;
        while (c > 0 && i < commands[c].index_offset) --c;
        while (c + 1 < command_count && i >= commands[c].index_offset + commands[c].count) ++c;
        return c;
    }
    const ImDrawVert& corner(unsigned t, int k, int command) const {
        return vertices[commands[command].vertex_offset + indices[3 * t + static_cast<unsigned>(k)]];
    }
    void add_to(Bounds& bounds, unsigned from, unsigned to) const {
        int c = 0;
        for (unsigned t = from; t < to; ++t) {
            c = command_of(t, c);
            for (int k = 0; k < 3; ++k) bounds.add(corner(t, k, c).pos);
        }
    }
};

bool same_triangle(const Triangles& a, unsigned ta, int ca, const Triangles& b, unsigned tb, int cb) {
    if (!same(a.commands[ca].clip, b.commands[cb].clip) || a.commands[ca].texture != b.commands[cb].texture)
        return false;
    for (int k = 0; k < 3; ++k)
        if (!same(a.corner(ta, k, ca), b.corner(tb, k, cb))) return false;
    return true;
}

// Shapes were added or removed (a text that gained or lost a letter): the
// triangles both frames share at their start and at their end are drawn
// alike, in the same order, so only those between them are repainted, where
// they were and where they are now.
void add_changed_middle(const Triangles& kept, const Triangles& now, Bounds& changed) {
    unsigned prefix = 0;
    for (int ck = 0, cn = 0; prefix < kept.count && prefix < now.count; ++prefix) {
        ck = kept.command_of(prefix, ck);
        cn = now.command_of(prefix, cn);
        if (!same_triangle(kept, prefix, ck, now, prefix, cn)) break;
    }
    unsigned suffix = 0;
    for (int ck = kept.command_count - 1, cn = now.command_count - 1;
         suffix < kept.count - prefix && suffix < now.count - prefix; ++suffix) {
        const unsigned tk = kept.count - 1 - suffix, tn = now.count - 1 - suffix;
        ck = kept.command_of(tk, ck);
        cn = now.command_of(tn, cn);
        if (!same_triangle(kept, tk, ck, now, tn, cn)) break;
    }
    kept.add_to(changed, prefix, kept.count - suffix);
    now.add_to(changed, prefix, now.count - suffix);
}

// The same shapes in the same order, some recoloured or moved: a triangle
// with a changed corner is repainted where it was and where it is now.
void add_changed_triangles(const ImDrawList& list, const DrawRecord::List& kept, Bounds& changed) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawIdx* corner = list.IdxBuffer.Data + cmd.IdxOffset + i;
            bool differs = false;
            for (int k = 0; k < 3; ++k) {
                const unsigned v = cmd.VtxOffset + corner[k];
                differs = differs || !same(list.VtxBuffer[static_cast<int>(v)], kept.vertices[v]);
            }
            if (!differs) continue;
            for (int k = 0; k < 3; ++k) {
                const unsigned v = cmd.VtxOffset + corner[k];
                changed.add(list.VtxBuffer[static_cast<int>(v)].pos);
                changed.add(kept.vertices[v].pos);
            }
        }
    }
}

}  // namespace

bool DrawRecord::Command::operator==(const Command& o) const {
    return same(clip, o.clip) && texture == o.texture && vertex_offset == o.vertex_offset &&
           index_offset == o.index_offset && count == o.count && callback == o.callback;
}

void DrawRecord::keep(const ImDrawData& data) {
    display_pos = data.DisplayPos;
    display_size = data.DisplaySize;
    framebuffer_scale = data.FramebufferScale;
    list_count_ = data.CmdListsCount;
    if (static_cast<int>(lists_.size()) < list_count_) lists_.resize(static_cast<std::size_t>(list_count_));
    for (int n = 0; n < list_count_; ++n) {
        const ImDrawList& source = *data.CmdLists[n];
        List& list = lists_[static_cast<std::size_t>(n)];
        list.vertices.assign(source.VtxBuffer.begin(), source.VtxBuffer.end());
        list.indices.assign(source.IdxBuffer.begin(), source.IdxBuffer.end());
        list.commands.clear();
        for (const ImDrawCmd& cmd : source.CmdBuffer) list.commands.push_back(command_of(cmd));
    }
    kept_ = true;
}

Damage DrawRecord::compare(const ImDrawData& now) const {
    const Damage everything{Damage::Kind::Everything, {}};
    if (!kept_ || now.CmdListsCount != list_count_ || !same(now.DisplayPos, display_pos) ||
        !same(now.DisplaySize, display_size) || !same(now.FramebufferScale, framebuffer_scale))
        return everything;
    Bounds changed;
    for (int n = 0; n < list_count_; ++n) {
        const ImDrawList& list = *now.CmdLists[n];
        const List& kept = lists_[static_cast<std::size_t>(n)];
        scratch_.clear();
        for (const ImDrawCmd& cmd : list.CmdBuffer) scratch_.push_back(command_of(cmd));
        // A callback may draw anything; it is repainted whole.
        const auto callback = [](const Command& c) { return c.callback; };
        if (std::ranges::any_of(scratch_, callback) || std::ranges::any_of(kept.commands, callback)) return everything;

        const bool same_shapes =
            static_cast<std::size_t>(list.VtxBuffer.Size) == kept.vertices.size() &&
            static_cast<std::size_t>(list.IdxBuffer.Size) == kept.indices.size() && scratch_ == kept.commands &&
            same_bytes(list.IdxBuffer.Data, kept.indices.data(), kept.indices.size() * sizeof(ImDrawIdx));
        if (same_shapes) {
            if (!same_bytes(list.VtxBuffer.Data, kept.vertices.data(), kept.vertices.size() * sizeof(ImDrawVert)))
                add_changed_triangles(list, kept, changed);
            continue;
        }
        const Triangles before{kept.vertices.data(), kept.indices.data(), kept.commands.data(),
                               static_cast<int>(kept.commands.size()), static_cast<unsigned>(kept.indices.size() / 3)};
        const Triangles after{list.VtxBuffer.Data, list.IdxBuffer.Data, scratch_.data(),
                              static_cast<int>(scratch_.size()), static_cast<unsigned>(list.IdxBuffer.Size / 3)};
        add_changed_middle(before, after, changed);
    }
    if (!changed.any) return {Damage::Kind::Nothing, {}};
    return {Damage::Kind::Area, whole_points(changed.box)};
}

int backend_framebuffer_height(const ImDrawData& data) {
    return static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
}

PixelBox pixel_box(const ImDrawData& data, const Rect& area) {
    const int width = static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x);
    const int height = backend_framebuffer_height(data);
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    const auto to_pixel = [](float v, int limit) { return static_cast<int>(std::clamp(v, 0.0f, float(limit))); };
    return {to_pixel(std::floor((area.x0 - off.x) * scale.x), width),
            to_pixel(std::floor((area.y0 - off.y) * scale.y), height),
            to_pixel(std::ceil((area.x1 - off.x) * scale.x), width),
            to_pixel(std::ceil((area.y1 - off.y) * scale.y), height)};
}

PixelBox backend_scissor(const ImDrawData& data, const ImVec4& clip) {
    // The OpenGL backend's own arithmetic, in its own types and order.
    const int fb_height = backend_framebuffer_height(data);
    const ImVec2 clip_off = data.DisplayPos, clip_scale = data.FramebufferScale;
    const ImVec2 clip_min((clip.x - clip_off.x) * clip_scale.x, (clip.y - clip_off.y) * clip_scale.y);
    const ImVec2 clip_max((clip.z - clip_off.x) * clip_scale.x, (clip.w - clip_off.y) * clip_scale.y);
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) return {};
    const int x = (int)clip_min.x, y = (int)(fb_height - clip_max.y);
    const int w = (int)(clip_max.x - clip_min.x), h = (int)(clip_max.y - clip_min.y);
    return {x, fb_height - y - h, x + w, fb_height - y};
}

ImVec4 clip_for_scissor(const ImDrawData& data, const PixelBox& box) {
    if (box.empty()) return {};
    // Each scaled edge lands a quarter or half pixel inside the pixel it
    // stands for, so that truncating it, or the difference of two, gives
    // that pixel whatever the rounding of the scale.
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    return {(static_cast<float>(box.x0) + 0.25f) / scale.x + off.x,
            (static_cast<float>(box.y0) - 0.75f) / scale.y + off.y,
            (static_cast<float>(box.x1) + 0.5f) / scale.x + off.x,
            (static_cast<float>(box.y1) - 0.5f) / scale.y + off.y};
}

ClipToBox::ClipToBox(ImDrawData& data, const PixelBox& box, std::vector<ImVec4>& saved) : data_(data), saved_(saved) {
    saved_.clear();
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
            saved_.push_back(cmd.ClipRect);
            const PixelBox own = backend_scissor(data, cmd.ClipRect);
            const PixelBox part{std::max(own.x0, box.x0), std::max(own.y0, box.y0), std::min(own.x1, box.x1),
                                std::min(own.y1, box.y1)};
            cmd.ClipRect = clip_for_scissor(data, part);
        }
}

ClipToBox::~ClipToBox() {
    std::size_t i = 0;
    for (int n = 0; n < data_.CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data_.CmdLists[n]->CmdBuffer) cmd.ClipRect = saved_[i++];
}

}  // namespace mb
