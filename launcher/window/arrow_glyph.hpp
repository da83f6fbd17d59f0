#pragma once
// The rightwards arrow (U+2192), drawn into the font atlas for every family
// and size instead of taken from a face: the faces at hand draw it as a short
// dash with a tiny head beside the digits it stands between. Ours is as wide
// as a digit or wider, its head at least half a digit tall, centred on the
// digits' middle.

#include <imgui.h>

#include "launcher/window/assets.hpp"

namespace mb {

inline constexpr ImWchar arrow_codepoint = 0x2192;

// Where the digits of a face stand at a size, in pixels: their advance, and
// their top and bottom below the top of the line (as the atlas places glyphs).
struct DigitBox {
    float advance = 0;
    float top = 0, bottom = 0;
};
DigitBox measure_digits(assets::Bytes face, float pixels);

// The arrow's glyph: its box in the atlas, where it stands against the pen,
// and the shape drawn in it (in the box's pixels).
struct ArrowShape {
    int width = 0, height = 0;
    float advance = 0;
    ImVec2 offset;                 // of the box's corner from the pen, at the line's top
    float middle = 0;              // the shaft's centre line
    float shaft_half = 0;          // half the shaft's thickness
    float head_half = 0;           // half the head's height
    float start = 0, tip = 0, head_start = 0;
};
ArrowShape arrow_shape(const DigitBox& digits, bool bold);

// Reserves the arrow's box in `font`'s glyphs; returns the custom rectangle's index.
int reserve_arrow(ImFontAtlas& atlas, ImFont* font, const ArrowShape& shape);

// Draws the shape, anti-aliased, into the built atlas's 8-bit pixels.
void paint_arrow(ImFontAtlas& atlas, int rect_index, const ArrowShape& shape);

}  // namespace mb
