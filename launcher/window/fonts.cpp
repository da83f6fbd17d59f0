#include "launcher/window/fonts.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/window/assets.hpp"

namespace mb {

namespace {

// Latin-1 and the punctuation the window writes (dashes, bullet, ellipsis,
// guillemets, arrows); the display face and bold face fall back per glyph.
const ImWchar* glyph_ranges() {
    static const ImWchar ranges[] = {
        0x0020, 0x00FF,  // Basic Latin, Latin-1
        0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
        0x2030, 0x203A,  // per mille, single guillemets
        0x20AC, 0x20AC,  // euro
        0x2190, 0x2193,  // arrows
        0xFFFD, 0xFFFD,  // replacement character
        0,
    };
    return ranges;
}

void font_name(char (&out)[40], FontFamily family, float size) {
    std::snprintf(out, sizeof out, "mb:%d:%d", static_cast<int>(family), static_cast<int>(size));
}

float nearest_size(float size) {
    float best = font_sizes[0];
    for (float candidate : font_sizes)
        if (std::fabs(candidate - size) < std::fabs(best - size)) best = candidate;
    return best;
}

ImFont* add_font(ImFontAtlas& atlas, assets::Bytes bytes, float pixels, ImFontConfig config) {
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    config.OversampleH = 2;
    config.OversampleV = 1;
    // The atlas only reads the bytes it does not own.
    void* data = const_cast<std::uint8_t*>(bytes.data());
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), pixels, &config, glyph_ranges());
}

void add_family(ImFontAtlas& atlas, FontFamily family, float size, float raster_scale) {
    const float pixels = size * raster_scale;
    ImFontConfig first;
    font_name(first.Name, family, size);
    switch (family) {
        case FontFamily::Display: add_font(atlas, assets::display_font(), pixels, first); break;
        case FontFamily::Bold: add_font(atlas, assets::bold_font(), pixels, first); break;
        case FontFamily::Proportional: add_font(atlas, assets::regular_font(), pixels, first); return;
    }
    // Glyphs the face lacks come from the regular sans-serif. The toolkit's own
    // font would follow, but every glyph it has, the regular face has too.
    ImFontConfig fallback;
    fallback.MergeMode = true;
    add_font(atlas, assets::regular_font(), pixels, fallback);
}

}  // namespace

void install_fonts(ImGuiIO& io, float raster_scale) {
    if (!(raster_scale > 0)) raster_scale = 1.0f;
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Display, FontFamily::Bold})
        for (float size : font_sizes) add_family(atlas, family, size, raster_scale);
    io.FontGlobalScale = 1.0f / raster_scale;
    char name[40];
    font_name(name, FontFamily::Proportional, default_font_size);
    for (ImFont* font : atlas.Fonts)
        if (font->ConfigData && std::strcmp(font->ConfigData->Name, name) == 0) io.FontDefault = font;
}

ImFont* find_font(FontFamily family, float size) {
    char name[40];
    font_name(name, family, nearest_size(size));
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (font->ConfigData && std::strcmp(font->ConfigData->Name, name) == 0) return font;
    return ImGui::GetFont();
}

}  // namespace mb
