#include "launcher/window/fonts.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include <imgui.h>

#include "launcher/window/arrow_glyph.hpp"
#include "launcher/window/assets.hpp"

namespace mb {

namespace {

// What the window writes itself: Latin-1, the punctuation (dashes, quotes,
// bullet, ellipsis, guillemets), the euro sign, arrows, and the replacement
// character that stands for bytes that are no text.
constexpr ImWchar window_glyphs[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1
    0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
    0x2030, 0x203A,  // per mille, single guillemets
    0x20AC, 0x20AC,  // euro
    0x2190, 0x21FF,  // arrows
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// Texts from outside, folder paths and the system's error texts, may hold any
// letter of Latin, Greek and Cyrillic. They are written at 12, and the
// toolkit's own font (14) may show them too; every glyph at every size would
// double the atlas, four bytes a texel on the graphics card.
constexpr ImWchar outside_glyphs[] = {
    0x0020, 0x024F,  // Basic Latin to Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2010, 0x2027,  // and the window's own, as above
    0x2030, 0x203A,
    0x20AC, 0x20AC,
    0x2190, 0x21FF,
    0xFFFD, 0xFFFD,
    0,
};

// The code points a family is rasterised with at one of its sizes.
const ImWchar* glyph_ranges(FontFamily family, float size) {
    const bool writes_outside_texts = size == outside_text_size || size == default_font_size;
    return family == FontFamily::Proportional && writes_outside_texts ? outside_glyphs : window_glyphs;
}

constexpr FontFamily families[] = {FontFamily::Proportional, FontFamily::Display, FontFamily::Bold};
constexpr int size_count = static_cast<int>(std::size(font_sizes));

int nearest_size_index(float size) {
    int best = 0;
    for (int i = 0; i < size_count; ++i)
        if (std::fabs(font_sizes[i] - size) < std::fabs(font_sizes[best] - size)) best = i;
    return best;
}

// Merged faces add no font of their own, so the atlas holds exactly one font
// per family and size, in the order install_fonts adds them.
int font_index(FontFamily family, int size_index) { return static_cast<int>(family) * size_count + size_index; }

ImFont* add_font(ImFontAtlas& atlas, assets::Bytes bytes, float pixels, ImFontConfig config, const ImWchar* ranges) {
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    config.OversampleH = 2;
    config.OversampleV = 1;
    // The atlas only reads the bytes it does not own.
    void* data = const_cast<std::uint8_t*>(bytes.data());
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), pixels, &config, ranges);
}

assets::Bytes primary_face(FontFamily family) {
    switch (family) {
        case FontFamily::Display: return assets::display_font();
        case FontFamily::Bold: return assets::bold_font();
        case FontFamily::Proportional: break;
    }
    return assets::regular_font();
}

struct ReservedArrow {
    int rect = 0;
    ArrowShape shape;
};

void add_family(ImFontAtlas& atlas, FontFamily family, float size, float raster_scale,
                std::vector<ReservedArrow>& arrows) {
    const float pixels = size * raster_scale;
    const ImWchar* ranges = glyph_ranges(family, size);
    ImFontConfig first;
    std::snprintf(first.Name, sizeof first.Name, "mb:%d:%d", static_cast<int>(family), static_cast<int>(size));
    ImFont* font = add_font(atlas, primary_face(family), pixels, first, ranges);
    // A merged face fills only the glyphs still missing. The toolkit's own font
    // would come last, but every glyph it has, the regular face has too.
    ImFontConfig fallback;
    fallback.MergeMode = true;
    if (family != FontFamily::Proportional) add_font(atlas, assets::regular_font(), pixels, fallback, ranges);
    add_font(atlas, assets::arrows_font(), pixels, fallback, ranges);
    // Our own arrow replaces the face's, beside this face's digits.
    const ArrowShape shape = arrow_shape(measure_digits(primary_face(family), pixels), family == FontFamily::Bold);
    arrows.push_back({reserve_arrow(atlas, font, shape), shape});
}

}  // namespace

void install_fonts(ImGuiIO& io, float raster_scale) {
    if (!(raster_scale > 0)) raster_scale = 1.0f;
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    std::vector<ReservedArrow> arrows;
    for (FontFamily family : families)
        for (float size : font_sizes) add_family(atlas, family, size, raster_scale, arrows);
    // Built here, so that the arrows are drawn into it before the renderer
    // takes its pixels.
    atlas.Build();
    for (const ReservedArrow& arrow : arrows) paint_arrow(atlas, arrow.rect, arrow.shape);
    io.FontGlobalScale = 1.0f / raster_scale;
    use_default_font(io);
}

void use_default_font(ImGuiIO& io) {
    io.FontDefault = launcher_font(*io.Fonts, FontFamily::Proportional, default_font_size);
}

ImFont* launcher_font(const ImFontAtlas& atlas, FontFamily family, float size) {
    if (atlas.Fonts.Size != static_cast<int>(std::size(families)) * size_count) return nullptr;
    return atlas.Fonts[font_index(family, nearest_size_index(size))];
}

ImFont* find_font(FontFamily family, float size) {
    ImFont* font = launcher_font(*ImGui::GetIO().Fonts, family, size);
    return font ? font : ImGui::GetFont();
}

}  // namespace mb
