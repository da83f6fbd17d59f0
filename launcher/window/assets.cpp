/*
 * Each accessor returns a span over bytes that the build links into the program, bounded by a
 * start symbol and its matching _end symbol, so nothing is read from disk at run time.
 */
#include "launcher/window/assets.hpp"

// Declares both symbols with C linkage, so their names are not mangled and match the symbols of
// the linked data.
#define MB_DECLARE_ASSET(symbol) \
    extern "C" const unsigned char symbol[]; \
    extern "C" const unsigned char symbol##_end[];

MB_DECLARE_ASSET(mb_asset_display_font)
MB_DECLARE_ASSET(mb_asset_regular_font)
MB_DECLARE_ASSET(mb_asset_bold_font)
MB_DECLARE_ASSET(mb_asset_arrows_font)
MB_DECLARE_ASSET(mb_asset_crest)
MB_DECLARE_ASSET(mb_asset_sapphire_sanctum)
MB_DECLARE_ASSET(mb_asset_guild_war)
MB_DECLARE_ASSET(mb_asset_moon_blade)

namespace mb::assets {

namespace {
Bytes between(const unsigned char* begin, const unsigned char* end) {
    // The length is the byte distance between the two symbols, so each end symbol has to sit right
    // after its data.
    return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

Bytes display_font() { return between(mb_asset_display_font, mb_asset_display_font_end); }
Bytes regular_font() { return between(mb_asset_regular_font, mb_asset_regular_font_end); }
Bytes bold_font() { return between(mb_asset_bold_font, mb_asset_bold_font_end); }
Bytes arrows_font() { return between(mb_asset_arrows_font, mb_asset_arrows_font_end); }
Bytes crest() { return between(mb_asset_crest, mb_asset_crest_end); }
Bytes sapphire_sanctum() { return between(mb_asset_sapphire_sanctum, mb_asset_sapphire_sanctum_end); }
Bytes guild_war() { return between(mb_asset_guild_war, mb_asset_guild_war_end); }
Bytes moon_blade() { return between(mb_asset_moon_blade, mb_asset_moon_blade_end); }

}  // namespace mb::assets
