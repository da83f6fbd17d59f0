#pragma once
// The launcher's look: the palette, the two colour conversions, and the small
// painting helpers every part of the window shares. The palette is kept
// premultiplied, as the window was designed; colours are turned into the
// straight-alpha form the renderer blends only where they enter Dear ImGui.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "launcher/window/fonts.hpp"
#include "launcher/window/textures.hpp"

namespace mb {

class Gui;

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    ImVec2 min() const { return {x0, y0}; }
    ImVec2 max() const { return {x1, y1}; }
    ImVec2 size() const { return {x1 - x0, y1 - y0}; }
    ImVec2 centre() const { return {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}; }
    bool contains(ImVec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    Rect expand(float d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
    Rect expand2(float dx, float dy) const { return {x0 - dx, y0 - dy, x1 + dx, y1 + dy}; }
    Rect shrink(float d) const { return expand(-d); }
    Rect translate(float dx, float dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    bool operator==(const Rect&) const = default;
};

// 8-bit RGBA with red, green and blue already multiplied by alpha.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Colour&) const = default;
};

constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

namespace palette {
inline constexpr Colour BACKGROUND{6, 15, 26, 255};
inline constexpr Colour TEXT{224, 232, 238, 255};
inline constexpr Colour TEXT_SECONDARY{200, 214, 226, 255};
inline constexpr Colour TEXT_MUTED{144, 163, 181, 255};
inline constexpr Colour STEEL{145, 169, 188, 255};
inline constexpr Colour GOLD{218, 185, 111, 255};
inline constexpr Colour BLUE{93, 190, 245, 255};
inline constexpr Colour LINE{39, 65, 88, 255};
inline constexpr Colour DANGER{213, 83, 85, 255};
inline constexpr Colour SUCCESS{110, 200, 160, 255};
inline constexpr Colour SURFACE{17, 43, 64, 255};
inline constexpr Colour SURFACE_HOVER{24, 56, 82, 255};
inline constexpr Colour SURFACE_ACTIVE{28, 64, 94, 255};
inline constexpr Colour SURFACE_DEEP{10, 25, 41, 255};
inline constexpr Colour SHADE_DEEP{6, 14, 24, 235};
inline constexpr Colour SHADE_SOFT{4, 9, 15, 150};
inline constexpr Colour SHADE_PANEL{8, 21, 34, 210};
inline constexpr Colour CARD_SHADE{8, 21, 35, 215};
inline constexpr Colour TRACK{15, 39, 58, 230};
inline constexpr Colour TRANSPARENT{0, 0, 0, 0};
}  // namespace palette

// An opaque colour at alpha a: each channel becomes c * a / 255, rounded.
Colour at_alpha(Colour opaque, std::uint8_t alpha);
// Each stored channel becomes channel * f + 0.5, truncated and clamped to 0..255.
Colour scale_colour(Colour colour, float factor);
// The straight-alpha form Dear ImGui blends, with the painter's opacity applied.
ImU32 to_imgui(Colour colour, float opacity = 1.0f);

// Paints onto one draw list (one layer, one clip rectangle) at one opacity.
struct Painter {
    ImDrawList* list = nullptr;
    float opacity = 1.0f;

    Painter with_opacity(float factor) const { return {list, opacity * factor}; }
    ImU32 colour(Colour c) const { return to_imgui(c, opacity); }

    void fill_rect(const Rect& r, float radius, Colour c, ImDrawFlags corners = ImDrawFlags_RoundCornersAll) const;
    // A stroke whose outer edge lies on the rectangle's edge.
    void stroke_rect_inside(const Rect& r, float radius, float width, Colour c) const;
    // A stroke whose inner edge lies on the rectangle's edge.
    void stroke_rect_outside(const Rect& r, float radius, float width, Colour c) const;
    // A stroke centred on the two points, exactly where they are given.
    void line(ImVec2 a, ImVec2 b, float width, Colour c) const;
    void circle_filled(ImVec2 centre, float radius, Colour c) const;
    void circle_stroke(ImVec2 centre, float radius, float width, Colour c) const;
    void image(const Texture& texture, const Rect& r, ImVec2 uv0, ImVec2 uv1, Colour tint) const;
    void push_clip(const Rect& r) const;
    void pop_clip() const;
};

// Laid-out text: measured once, painted by the caller.
struct TextLayout {
    ImFont* font = nullptr;
    float size = 0;
    Colour colour;
    std::string text;
    float wrap_width = 0;  // 0: one row per line of the text
    ImVec2 extent;         // width and height

    void paint(const Painter& painter, ImVec2 top_left) const;
};

TextLayout layout_text(FontFamily family, float size, Colour colour, std::string text, float wrap_width = 0);
// Paints `text` centred on `centre`.
void paint_centred(const Painter& painter, const TextLayout& text, ImVec2 centre);
// A line of text laid out by the toolkit's current window, in a family, size and colour.
void coloured_text(FontFamily family, float size, Colour colour, std::string_view text);
// Family "Bold" at size 10.
TextLayout bold_label(std::string text, Colour colour);
// The proportional family, wrapped at the width, top-left at (x, y).
void paint_wrapped_text(const Painter& painter, float x, float y, std::string_view text, float size, Colour colour,
                        float wrap_width);

// The rows of `text` wrapped at `wrap_width`, at most `max_rows`; text beyond
// the last row is cut and that row ends in "…" (within the width).
std::vector<std::string> wrap_rows(ImFont* font, float size, std::string_view text, float wrap_width,
                                   std::size_t max_rows);

// A rectangle with a linear gradient (left to right, or top to bottom), one
// four-vertex mesh with square corners.
void paint_gradient_rect(const Painter& painter, const Rect& r, Colour first, Colour second, bool horizontal);

// The corner radius paint_soft_edge rounds its two ends with.
int soft_edge_corner_radius(float radius);
// The gradient between the two rounded ends, when there is room for one.
std::optional<Rect> soft_edge_inner(const Rect& r, float radius, bool horizontal);
// A gradient rectangle whose two ends are rounded with the radius.
void paint_soft_edge(const Painter& painter, const Rect& r, float radius, Colour first, Colour second, bool horizontal);

// A capsule 20 high around a small bold label; returns the capsule.
Rect paint_tag_pill(const Painter& painter, float left, float centre_y, std::string_view text, Colour colour,
                    bool filled);

enum class IconKind : std::uint8_t { House = 0, Newspaper = 1, Document = 2, Gear = 3 };

void paint_icon(const Painter& painter, float cx, float cy, IconKind kind, Colour colour);

// Widgets drawn by hand: an invisible interactive region and its state.
struct Interaction {
    bool hovered = false;
    bool held = false;            // the primary button went down on it and is still down
    bool clicked = false;         // pressed and released on it, or activated from the keyboard
    bool keyboard_focus = false;  // focused and the keyboard is in use
};

// Registers `r` as an interactive region of the current window with the id
// `id`; `sense_clicks` false makes it hover-only. Shows the pointing hand
// while hovered when `hand_cursor` is set.
Interaction interact(const Rect& r, const char* id, bool sense_clicks = true, bool hand_cursor = true,
                     ImGuiButtonFlags extra_flags = 0);

// The focus ring of hand-drawn widgets.
void paint_focus_ring(const Painter& painter, const Rect& r, float radius);

// A value that runs linearly toward 1 while `target` holds and toward 0
// otherwise, taking `duration` seconds for the whole way; it starts at the
// target the first time it is asked for. Kept per id in the current window,
// and keeps frames coming while it moves.
float animate_bool(Gui& gui, const char* id, bool target, float duration);

// A toolkit button placed at a fixed rectangle, with its own fill, border and
// label; true when clicked.
struct ButtonLook {
    FontFamily family = FontFamily::Proportional;
    float text_size = 12;
    Colour text;
    Colour fill;
    Colour border;
    float radius = 4;
};
bool placed_button(const Rect& r, const char* label, const ButtonLook& look);

// A toolkit checkbox in the current font whose box is as tall as its label's
// line: the button padding would make it a frame height square.
bool line_checkbox(const char* label, bool* value);

}  // namespace mb
