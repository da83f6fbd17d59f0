#pragma once
// The launcher's three font families. Dear ImGui rasterises a font per size, so
// every family is added at each size the window uses, each with its fallbacks
// merged in: the display face and the bold face fall back to the regular
// sans-serif, and every family to a face with the arrows the sans-serif lacks;
// the rightwards arrow itself is drawn into the atlas (arrow_glyph.hpp).

#include <cstdint>

struct ImFont;
struct ImFontAtlas;
struct ImGuiIO;

namespace mb {

enum class FontFamily : std::uint8_t { Proportional = 0, Display = 1, Bold = 2 };

inline constexpr float font_sizes[] = {10, 12, 14, 16, 18, 22, 24, 26, 32, 40};

// The size of the toolkit's own widgets and window texts.
inline constexpr float default_font_size = 14;

// Adds every family at every size to the context's atlas and makes the
// proportional family at the default size the toolkit's font. `raster_scale`
// is the display's scale factor: glyphs are rasterised that much larger so that
// text stays sharp when the window is scaled.
void install_fonts(ImGuiIO& io, float raster_scale = 1.0f);

// Makes the proportional family at the default size the toolkit's font of a
// context whose atlas holds the launcher's fonts (install_fonts does this).
void use_default_font(ImGuiIO& io);

// The font of that family closest to `size` in an atlas that install_fonts
// filled; null for any other atlas. Valid before the atlas is built.
ImFont* launcher_font(const ImFontAtlas& atlas, FontFamily family, float size);

// The same from the current context's atlas, or the current font when the
// atlas is not the launcher's. Paint with the size asked for, not the font's own size.
ImFont* find_font(FontFamily family, float size);

// The size of texts that come from outside (folder paths, the system's error
// texts) in the proportional family: at it, and at the default size, that
// family holds every letter of Latin, Greek and Cyrillic.
inline constexpr float outside_text_size = 12;

}  // namespace mb
