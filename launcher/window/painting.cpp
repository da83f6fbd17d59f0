/*
 * Provides the shared painting layer: turning the premultiplied palette into Dear ImGui's
 * straight-alpha colours, the Painter primitives over one draw list, text measuring and row
 * wrapping, gradients, pills, icons and hand-drawn widget input. Every Painter method passes its
 * colour through Painter::colour, so the painter's opacity is applied exactly once, where the
 * colour enters the toolkit. Text is measured once by layout_text and painted later from the
 * stored extent. interact, animate_bool, placed_button and line_checkbox act on the toolkit's
 * current window, so they must run between that window's begin and end, and their ids are hashed
 * in its id stack.
 */
#include "launcher/window/painting.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "launcher/window/gui.hpp"

namespace mb {

namespace {

// Clamps in double before the cast, so values below 0 or above 255 saturate instead of wrapping
// around.
std::uint8_t clamp_channel(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); }

// The same colour with no alpha: a gradient toward it fades without darkening,
// as premultiplied blending would.
ImU32 clear_of(ImU32 colour) { return colour & ~IM_COL32_A_MASK; }

// Back to the start of the UTF-8 sequence that ends at `end`.
std::size_t previous_codepoint(std::string_view text, std::size_t end) {
    std::size_t at = end;
    while (at > 0) {
        --at;
        // UTF-8 continuation bytes have the top bits 10. The loop steps back over them and stops
        // on the lead byte. For "é" (two bytes) with end 2, it steps to 1 (a continuation), then
        // to 0 (the lead) and returns 0. An end of 0 returns 0.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
    }
    return at;
}

// Moves past the lead byte at `at`, then past its continuation bytes. From the end, or past it,
// the result is the text's size.
std::size_t next_codepoint(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// One unwrapped row: the wrap width of 0 and the maximum width FLT_MAX keep the toolkit from
// breaking it.
float text_width(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

}  // namespace

// A zero alpha returns early with TRANSPARENT. For GOLD at alpha 128: 218*128/255 = 109.4 gives
// 109, 185 gives 92.9 and so 93, 111 gives 55.7 and so 56.
Colour at_alpha(Colour opaque, std::uint8_t alpha) {
    if (alpha == 0) return palette::TRANSPARENT;
    auto scale = [&](std::uint8_t c) { return clamp_channel(std::round(c * static_cast<double>(alpha) / 255.0)); };
    return {scale(opaque.r), scale(opaque.g), scale(opaque.b), alpha};
}

Colour scale_colour(Colour colour, float factor) {
    // In single precision, as the look was tuned: 255 * 0.7 lands on 178.5 and gives 179.
    auto scale = [&](std::uint8_t c) { return clamp_channel(std::trunc(static_cast<float>(c) * factor + 0.5f)); };
    // Alpha is scaled as well, so a factor below 1 both darkens the colour and makes it more
    // transparent, as a premultiplied fade should. A factor above 1 saturates at 255.
    return {scale(colour.r), scale(colour.g), scale(colour.b), scale(colour.a)};
}

// Undoes the premultiplication: each channel becomes c*255/a, rounded and capped at 255. The
// opacity scales only the alpha. SHADE_SOFT {4,9,15,150} becomes RGB 7, 15, 26 (from 6.8, 15.3 and
// 25.5) with alpha 150, or 75 at opacity 0.5. A zero alpha returns 0 before the division can
// happen.
ImU32 to_imgui(Colour colour, float opacity) {
    if (colour.a == 0) return 0;
    auto straight = [&](std::uint8_t c) {
        return static_cast<ImU32>(std::min(255.0, std::round(c * 255.0 / colour.a)));
    };
    const auto alpha = static_cast<ImU32>(std::clamp(std::round(colour.a * static_cast<double>(opacity)), 0.0, 255.0));
    return IM_COL32(straight(colour.r), straight(colour.g), straight(colour.b), alpha);
}

// Empty or inverted rectangles paint nothing. The corner flags are passed only when there is a
// radius, because a zero radius needs no rounding.
void Painter::fill_rect(const Rect& r, float radius, Colour c, ImDrawFlags corners) const {
    if (r.width() <= 0 || r.height() <= 0) return;
    list->AddRectFilled(r.min(), r.max(), colour(c), radius, radius > 0 ? corners : ImDrawFlags_None);
}

// The path runs half a stroke inside r, and its radius shrinks by that half so the rounding stays
// concentric. A 1-point stroke at radius 10 follows a path inset 0.5 with radius 9.5. The stroke
// is skipped only when the shrunken path has a negative size.
void Painter::stroke_rect_inside(const Rect& r, float radius, float width, Colour c) const {
    const float half = width * 0.5f;
    const Rect path = r.shrink(half);
    if (path.width() < 0 || path.height() < 0) return;
    list->PathRect(path.min(), path.max(), std::max(radius - half, 0.0f));
    list->PathStroke(colour(c), ImDrawFlags_Closed, width);
}

// Mirrors the inside stroke: the path grows by half the width and its radius grows by the same
// half. There is no size check, because growing never inverts the rectangle.
void Painter::stroke_rect_outside(const Rect& r, float radius, float width, Colour c) const {
    const float half = width * 0.5f;
    const Rect path = r.expand(half);
    list->PathRect(path.min(), path.max(), radius + half);
    list->PathStroke(colour(c), ImDrawFlags_Closed, width);
}

void Painter::line(ImVec2 a, ImVec2 b, float width, Colour c) const {
    list->PathLineTo(a);
    list->PathLineTo(b);
    list->PathStroke(colour(c), ImDrawFlags_None, width);
}

void Painter::circle_filled(ImVec2 centre, float radius, Colour c) const {
    list->AddCircleFilled(centre, radius, colour(c));
}

// Arcs from 0 to 31/32 of a turn in 31 segments, which gives 32 points, 1/32 of a turn apart. The
// closed stroke then joins the last point back to the first, so no point is repeated at a full
// turn.
void Painter::circle_stroke(ImVec2 centre, float radius, float width, Colour c) const {
    constexpr int segments = 32;
    const float last = 2.0f * std::numbers::pi_v<float> * (segments - 1) / segments;
    list->PathArcTo(centre, radius, 0.0f, last, segments - 1);
    list->PathStroke(colour(c), ImDrawFlags_Closed, width);
}

// A texture without an id paints nothing. The tint goes through the painter, so it also carries
// the painter's opacity.
void Painter::image(const Texture& texture, const Rect& r, ImVec2 uv0, ImVec2 uv1, Colour tint) const {
    if (!texture.id) return;
    list->AddImage(texture.id, r.min(), r.max(), uv0, uv1, colour(tint));
}

// The true argument intersects r with the current clip rectangle rather than replacing it. Each
// push needs a matching pop_clip on the same painter's list.
void Painter::push_clip(const Rect& r) const { list->PushClipRect(r.min(), r.max(), true); }
void Painter::pop_clip() const { list->PopClipRect(); }

// A wrap width of 0 in AddText means no wrapping, so each line of the text becomes one row.
void TextLayout::paint(const Painter& painter, ImVec2 top_left) const {
    if (text.empty() || !font) return;
    painter.list->AddText(font, size, top_left, painter.colour(colour), text.data(), text.data() + text.size(),
                          wrap_width);
}

void paint_centred(const Painter& painter, const TextLayout& text, ImVec2 centre) {
    text.paint(painter, ImVec2(centre.x - text.extent.x * 0.5f, centre.y - text.extent.y * 0.5f));
}

// Unlike the Painter text, this advances the window's layout cursor. The font and the colour are
// popped in the reverse order of their pushes.
void coloured_text(FontFamily family, float size, Colour colour, std::string_view text) {
    ImGui::PushFont(find_font(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

TextLayout layout_text(FontFamily family, float size, Colour colour, std::string text, float wrap_width) {
    TextLayout layout;
    layout.font = find_font(family, size);
    layout.size = size;
    layout.colour = colour;
    layout.text = std::move(text);
    layout.wrap_width = wrap_width;
    // Empty text still reports the size as its height, so callers that stack layouts by extent.y
    // keep one row of space for it.
    if (!layout.text.empty())
        layout.extent = layout.font->CalcTextSizeA(size, FLT_MAX, wrap_width, layout.text.data(),
                                                   layout.text.data() + layout.text.size());
    else
        layout.extent = ImVec2(0, size);
    return layout;
}

TextLayout bold_label(std::string text, Colour colour) {
    return layout_text(FontFamily::Bold, 10, colour, std::move(text));
}

// Measures nothing: callers that need the height must measure the text themselves with the same
// family, size and width.
void paint_wrapped_text(const Painter& painter, float x, float y, std::string_view text, float size, Colour colour,
                        float wrap_width) {
    if (text.empty()) return;
    ImFont* font = find_font(FontFamily::Proportional, size);
    painter.list->AddText(font, size, ImVec2(x, y), painter.colour(colour), text.data(), text.data() + text.size(),
                          wrap_width);
}

// Each pass asks the font where a row from `at` would break. The scale is size over the font's
// base size, since CalcWordWrapPositionA works in the base size. Text that is empty, or a max_rows
// of 0, gives no rows.
std::vector<std::string> wrap_rows(ImFont* font, float size, std::string_view text, float wrap_width,
                                   std::size_t max_rows) {
    std::vector<std::string> rows;
    const float scale = size / font->FontSize;
    std::size_t at = 0;
    while (at < text.size()) {
        if (rows.size() == max_rows) break;
        const char* begin = text.data() + at;
        const char* end = text.data() + text.size();
        const char* wrap = font->CalcWordWrapPositionA(scale, begin, end, wrap_width);
        std::size_t row_end = static_cast<std::size_t>(wrap - text.data());
        // A break at or before the start, as with a single glyph wider than the width, would never
        // advance, so the row is forced to take one code point.
        if (row_end <= at) row_end = next_codepoint(text, at);  // at least one character per row
        std::size_t next = row_end;
        // A newline before the break point ends the row there and is consumed itself. For "ab\ncd"
        // at a wide width, the rows are "ab" and "cd".
        if (const auto newline = text.find('\n', at); newline != std::string_view::npos && newline < row_end) {
            row_end = newline;
            next = newline + 1;
        }
        std::string_view row = text.substr(at, row_end - at);
        while (!row.empty() && (row.back() == ' ' || row.back() == '\r')) row.remove_suffix(1);
        rows.emplace_back(row);
        at = next;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    // Text remains only when max_rows stopped the loop. Code points are then removed from the last
    // row until the row plus the ellipsis fits the width. The row may shrink to nothing, and then
    // it holds only the ellipsis. With max_rows 1, "ab\ncd" becomes "ab…" when that fits.
    if (at < text.size() && !rows.empty()) {
        static constexpr std::string_view ellipsis = "…";
        std::string& last = rows.back();
        while (!last.empty() && text_width(font, size, last + std::string(ellipsis)) > wrap_width)
            last.resize(previous_codepoint(last, last.size()));
        while (!last.empty() && last.back() == ' ') last.pop_back();
        last += ellipsis;
    }
    return rows;
}

void paint_gradient_rect(const Painter& painter, const Rect& r, Colour first, Colour second, bool horizontal) {
    if (r.width() <= 0 || r.height() <= 0) return;
    ImU32 a = painter.colour(first);
    ImU32 b = painter.colour(second);
    // A fully transparent end would become 0, which is black at zero alpha. Each such end takes
    // the other end's colour at zero alpha instead. When both ends are transparent, both stay at
    // 0.
    if ((a & IM_COL32_A_MASK) == 0) a = clear_of(b);
    if ((b & IM_COL32_A_MASK) == 0) b = clear_of(a);
    // Four vertices, top-left, top-right, bottom-right, bottom-left; two triangles.
    if (horizontal)
        painter.list->AddRectFilledMultiColor(r.min(), r.max(), a, b, b, a);
    else
        painter.list->AddRectFilledMultiColor(r.min(), r.max(), a, a, b, b);
}

// The radius is clamped to 0..255 and truncated to a whole number: 5.7 becomes 5, -3 becomes 0 and
// 300 becomes 255.
int soft_edge_corner_radius(float radius) {
    return static_cast<int>(std::clamp(radius, 0.0f, 255.0f));
}

// The band left once the radius is removed from both ends along the gradient's axis. For a
// horizontal r from x 0 to 20 with radius 12, it would run from 12 to 8, so none is returned.
std::optional<Rect> soft_edge_inner(const Rect& r, float radius, bool horizontal) {
    radius = std::max(radius, 0.0f);
    const Rect inner = horizontal ? Rect{r.x0 + radius, r.y0, r.x1 - radius, r.y1}
                                  : Rect{r.x0, r.y0 + radius, r.x1, r.y1 - radius};
    if (inner.x1 > inner.x0 && inner.y1 > inner.y0) return inner;
    return std::nullopt;
}

// Each half is first filled solid in its end's colour, with only its outer corners rounded. The
// gradient is then laid over the middle band, so the rounded ends keep their solid colours under
// it. The band uses the unclamped radius, while the corners use the clamped whole-number one.
void paint_soft_edge(const Painter& painter, const Rect& r, float radius, Colour first, Colour second,
                     bool horizontal) {
    const auto corner = static_cast<float>(soft_edge_corner_radius(radius));
    if (horizontal) {
        const float middle = (r.x0 + r.x1) * 0.5f;
        painter.fill_rect({r.x0, r.y0, middle, r.y1}, corner, first, ImDrawFlags_RoundCornersLeft);
        painter.fill_rect({middle, r.y0, r.x1, r.y1}, corner, second, ImDrawFlags_RoundCornersRight);
    } else {
        const float middle = (r.y0 + r.y1) * 0.5f;
        painter.fill_rect({r.x0, r.y0, r.x1, middle}, corner, first, ImDrawFlags_RoundCornersTop);
        painter.fill_rect({r.x0, middle, r.x1, r.y1}, corner, second, ImDrawFlags_RoundCornersBottom);
    }
    if (const auto inner = soft_edge_inner(r, radius, horizontal))
        paint_gradient_rect(painter, *inner, first, second, horizontal);
}

Rect paint_tag_pill(const Painter& painter, float left, float centre_y, std::string_view text, Colour colour,
                    bool filled) {
    const TextLayout label = bold_label(std::string(text), colour);
    const float width = text.empty() ? 0.0f : label.extent.x;
    // Eight points of padding on each side, and a radius of 10 for a height of 20, give fully
    // round ends. Empty text gives a 16-wide capsule.
    const Rect capsule{left, centre_y - 10, left + width + 16, centre_y + 10};
    // The filled fill and the border keep the label's hue. Because scale_colour scales alpha too,
    // the fill is about 16 % and the border 55 % of the colour's strength.
    painter.fill_rect(capsule, 10, filled ? scale_colour(colour, 0.16f) : palette::SHADE_SOFT);
    painter.stroke_rect_inside(capsule, 10, 1, scale_colour(colour, 0.55f));
    if (!text.empty()) {
        const ImVec2 centre = capsule.centre();
        label.paint(painter, ImVec2(centre.x - label.extent.x * 0.5f, centre.y - label.extent.y * 0.5f));
    }
    return capsule;
}

// Coordinates are offsets in points from (cx, cy), with strokes 1.5 wide. Each icon fits in about
// 20 by 19 points. A kind outside the four cases paints nothing.
void paint_icon(const Painter& painter, float cx, float cy, IconKind kind, Colour colour) {
    constexpr float stroke = 1.5f;
    auto at = [&](float dx, float dy) { return ImVec2(cx + dx, cy + dy); };
    auto line = [&](float ax, float ay, float bx, float by) { painter.line(at(ax, ay), at(bx, by), stroke, colour); };
    auto box = [&](float ax, float ay, float bx, float by, float radius) {
        painter.stroke_rect_inside({cx + ax, cy + ay, cx + bx, cy + by}, radius, stroke, colour);
    };
    switch (kind) {
        case IconKind::House:
            line(-10, -1, 0, -9);
            line(0, -9, 10, -1);
            line(-7, -3, -7, 8);
            line(7, -3, 7, 8);
            line(-7, 8, 7, 8);
            box(-2, 2, 2, 8, 0);
            break;
        case IconKind::Newspaper:
            box(-9, -8.5f, 9, 8.5f, 2);
            painter.fill_rect({cx - 5, cy - 4, cx - 1, cy}, 0, colour);
            line(1, -4, 5, -4);
            line(1, 0, 5, 0);
            line(1, 4, 5, 4);
            line(-5, 4, -1, 4);
            break;
        case IconKind::Document:
            box(-7.5f, -9.5f, 7.5f, 9.5f, 2);
            for (float y : {-4.0f, 0.0f, 4.0f}) line(-4, y, 4, y);
            break;
        case IconKind::Gear:
            painter.circle_stroke(at(0, 0), 7, stroke, colour);
            painter.circle_stroke(at(0, 0), 2.5f, stroke, colour);
            // Eight teeth, one every quarter of pi (45 degrees), each running from the outer ring
            // at radius 7 out to radius 10.
            for (int i = 0; i < 8; ++i) {
                const float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 4.0f;
                const float c = std::cos(angle), s = std::sin(angle);
                line(7 * c, 7 * s, 10 * c, 10 * s);
            }
            break;
    }
}

Interaction interact(const Rect& r, const char* id, bool sense_clicks, bool hand_cursor,
                     ImGuiButtonFlags extra_flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID item = window->GetID(id);
    const ImRect bounds(r.min(), r.max());
    Interaction result;
    // ItemAdd fails for an item that is clipped out, and then every field stays false.
    if (!ImGui::ItemAdd(bounds, item)) return result;
    if (sense_clicks) {
        // ButtonBehavior fills clicked, hovered and held. On the hover-only path, held and clicked
        // stay false.
        result.clicked = ImGui::ButtonBehavior(bounds, item, &result.hovered, &result.held, extra_flags);
    } else {
        result.hovered = ImGui::ItemHoverable(bounds, item);
    }
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Focus counts only for clickable regions, and only while navigation highlighting is shown.
    result.keyboard_focus = sense_clicks && g.NavId == item && !g.NavDisableHighlight;
    if (result.hovered && hand_cursor) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return result;
}

void paint_focus_ring(const Painter& painter, const Rect& r, float radius) {
    painter.stroke_rect_inside(r, radius, 2.0f, palette::BLUE);
}

// Stores a float per id in the current window's storage. A stored -1 means the id was never seen,
// so the first call jumps to the target with no animation. Each later frame moves by DeltaTime
// over duration: at 60 frames a second and 0.15 s, that is about 0.111, so a full run takes about
// 9 frames. A duration of 0 or less jumps at once.
float animate_bool(Gui& gui, const char* id, bool target, float duration) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const float goal = target ? 1.0f : 0.0f;
    float* value = storage->GetFloatRef(key, -1.0f);
    if (*value < 0.0f) {
        *value = goal;
        return goal;
    }
    const float step = duration > 0 ? ImGui::GetIO().DeltaTime / duration : 1.0f;
    *value = goal > *value ? std::min(goal, *value + step) : std::max(goal, *value - step);
    // A repaint is requested while the value is still between its ends, so the animation goes on
    // even when no input arrives.
    if (*value != goal) gui.request_repaint_after(0.0);
    return *value;
}

bool placed_button(const Rect& r, const char* label, const ButtonLook& look) {
    // The cursor is moved to r's corner and the button is sized to r, so the toolkit's button
    // lands exactly on the rectangle.
    ImGui::SetCursorScreenPos(r.min());
    ImGui::PushFont(find_font(look.family, look.text_size));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_imgui(look.text)));
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(to_imgui(look.fill)));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(to_imgui(palette::SURFACE_HOVER)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(to_imgui(palette::SURFACE_ACTIVE)));
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(to_imgui(look.border)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.radius);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
    const bool clicked = ImGui::Button(label, r.size());
    // These pop counts must match the three style variables and five colours pushed above, or the
    // style stack would be left unbalanced.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(5);
    ImGui::PopFont();
    return clicked;
}

bool line_checkbox(const char* label, bool* value) {
    // Only the vertical padding is zeroed. The horizontal padding keeps the current style's value.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
    const bool changed = ImGui::Checkbox(label, value);
    ImGui::PopStyleVar();
    return changed;
}

}  // namespace mb
