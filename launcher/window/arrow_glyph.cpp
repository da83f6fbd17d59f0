#include "launcher/window/arrow_glyph.hpp"

#include <algorithm>
#include <cmath>

#include <stb_truetype.h>

namespace mb {

DigitBox measure_digits(assets::Bytes face, float pixels) {
    stbtt_fontinfo info{};
    const unsigned char* data = face.data();
    if (!stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) return {pixels * 0.55f, 0, pixels * 0.7f};
    // The scale and the baseline the atlas uses for a size in pixels.
    const float scale = stbtt_ScaleForPixelHeight(&info, pixels);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const float baseline = std::floor(static_cast<float>(ascent) * scale + 1.0f);
    DigitBox box{0, baseline, baseline};
    bool first = true;
    for (int digit = '0'; digit <= '9'; ++digit) {
        int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointHMetrics(&info, digit, &advance, &bearing);
        if (!stbtt_GetCodepointBox(&info, digit, &x0, &y0, &x1, &y1)) continue;
        const float top = baseline - static_cast<float>(y1) * scale;
        const float bottom = baseline - static_cast<float>(y0) * scale;
        box.advance = std::max(box.advance, static_cast<float>(advance) * scale);
        box.top = first ? top : std::min(box.top, top);
        box.bottom = first ? bottom : std::max(box.bottom, bottom);
        first = false;
    }
    return box;
}

ArrowShape arrow_shape(const DigitBox& digits, bool bold) {
    const float height = std::max(digits.bottom - digits.top, 3.0f);
    ArrowShape shape;
    // Ink a third wider than a digit's advance; a head of an odd number of
    // rows, about two thirds of a digit's height, and a shaft of an odd
    // number of rows, both centred on the pixel row nearest the digits' middle.
    const float ink = std::ceil(digits.advance * 1.35f);
    const float side = std::max(1.0f, std::round(digits.advance * 0.1f));
    const float head_rows = 2 * std::max(1.0f, std::round(height / 3)) + 1;
    const float shaft_rows = 2 * std::round(height * (bold ? 0.08f : 0.06f)) + 1;
    shape.head_half = head_rows * 0.5f;
    shape.shaft_half = shaft_rows * 0.5f;
    const int pad = 1;  // room for the smoothed edges
    shape.width = static_cast<int>(ink) + 2 * pad;
    shape.height = static_cast<int>(head_rows) + 2 * pad;
    shape.advance = ink + 2 * side;
    const float middle_row = std::floor((digits.top + digits.bottom) * 0.5f);
    const float top = middle_row - std::floor(static_cast<float>(shape.height) * 0.5f);
    shape.offset = ImVec2(side - static_cast<float>(pad), top);
    shape.middle = middle_row + 0.5f - top;
    shape.start = static_cast<float>(pad);
    shape.tip = static_cast<float>(pad) + ink;
    shape.head_start = shape.tip - std::max(2.0f, std::round(shape.head_half * 1.3f));
    return shape;
}

int reserve_arrow(ImFontAtlas& atlas, ImFont* font, const ArrowShape& shape) {
    return atlas.AddCustomRectFontGlyph(font, arrow_codepoint, shape.width, shape.height, shape.advance,
                                        shape.offset);
}

namespace {

// Whether the point lies on the arrow: the shaft up to the head, or the head,
// a triangle from its base to the tip.
bool on_arrow(const ArrowShape& s, float x, float y) {
    const float dy = std::fabs(y - s.middle);
    if (x >= s.start && x <= s.head_start + 0.5f && dy <= s.shaft_half) return true;
    if (x < s.head_start || x > s.tip) return false;
    const float reach = s.head_half * (s.tip - x) / (s.tip - s.head_start);
    return dy <= reach;
}

}  // namespace

void paint_arrow(ImFontAtlas& atlas, int rect_index, const ArrowShape& shape) {
    if (atlas.TexPixelsAlpha8 == nullptr) return;
    const ImFontAtlasCustomRect& rect = *atlas.GetCustomRectByIndex(rect_index);
    constexpr int grid = 4;  // samples per pixel side
    for (int y = 0; y < rect.Height; ++y)
        for (int x = 0; x < rect.Width; ++x) {
            int inside = 0;
            for (int sy = 0; sy < grid; ++sy)
                for (int sx = 0; sx < grid; ++sx)
                    inside += on_arrow(shape, static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / grid,
                                       static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / grid);
            atlas.TexPixelsAlpha8[(rect.Y + y) * atlas.TexWidth + rect.X + x] =
                static_cast<unsigned char>(inside * 255 / (grid * grid));
        }
}

}  // namespace mb
