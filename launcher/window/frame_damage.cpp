#include "launcher/window/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mb {

namespace {

bool same(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
bool same(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
bool same(const ImDrawVert& a, const ImDrawVert& b) { return same(a.pos, b.pos) && same(a.uv, b.uv) && a.col == b.col; }

// The area to repaint grows by whole pixels and by one more on each side, for
// anti-aliased fringes and for samples that round outwards.
Rect whole_pixels(const Rect& r) {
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
        for (const ImDrawCmd& cmd : source.CmdBuffer)
            list.commands.push_back({cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount,
                                     cmd.UserCallback != nullptr});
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
        if (static_cast<std::size_t>(list.VtxBuffer.Size) != kept.vertices.size() ||
            static_cast<std::size_t>(list.IdxBuffer.Size) != kept.indices.size() ||
            static_cast<std::size_t>(list.CmdBuffer.Size) != kept.commands.size())
            return everything;
        for (int c = 0; c < list.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list.CmdBuffer[c];
            const Command now_cmd{cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount,
                                  cmd.UserCallback != nullptr};
            // A callback may draw anything; it is repainted whole.
            if (!(now_cmd == kept.commands[static_cast<std::size_t>(c)]) || now_cmd.callback) return everything;
        }
        if (std::memcmp(list.IdxBuffer.Data, kept.indices.data(), kept.indices.size() * sizeof(ImDrawIdx)) != 0)
            return everything;
        if (std::memcmp(list.VtxBuffer.Data, kept.vertices.data(), kept.vertices.size() * sizeof(ImDrawVert)) == 0)
            continue;
        // A triangle with a changed corner is repainted where it was and where it is now.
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
    if (!changed.any) return {Damage::Kind::Nothing, {}};
    return {Damage::Kind::Area, whole_pixels(changed.box)};
}

ClipToArea::ClipToArea(ImDrawData& data, const Rect& area, std::vector<ImVec4>& saved) : data_(data), saved_(saved) {
    saved_.clear();
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
            saved_.push_back(cmd.ClipRect);
            ImVec4& clip = cmd.ClipRect;
            clip = {std::max(clip.x, area.x0), std::max(clip.y, area.y0), std::min(clip.z, area.x1),
                    std::min(clip.w, area.y1)};
        }
}

ClipToArea::~ClipToArea() {
    std::size_t i = 0;
    for (int n = 0; n < data_.CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data_.CmdLists[n]->CmdBuffer) cmd.ClipRect = saved_[i++];
}

}  // namespace mb
