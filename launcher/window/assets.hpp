#pragma once
// Fonts and pictures linked into the program at build time.

#include <cstdint>
#include <span>
#include <string_view>

namespace mb::assets {

using Bytes = std::span<const std::uint8_t>;

Bytes display_font();  // key "cinzel": the display face of headings and the wordmark
Bytes regular_font();  // key "noto"
Bytes bold_font();     // key "noto-bold"
Bytes arrows_font();   // the arrows the sans-serif faces lack, merged into every family

Bytes crest();             // PNG, also the window icon
Bytes sapphire_sanctum();  // JPEG, the window background
Bytes guild_war();         // JPEG, a news picture
Bytes moon_blade();        // JPEG, the first article's picture

inline constexpr std::string_view crest_key = "crest";
inline constexpr std::string_view sapphire_sanctum_key = "sapphire-sanctum";
inline constexpr std::string_view guild_war_key = "guild-war";
inline constexpr std::string_view moon_blade_key = "moon-blade";

}  // namespace mb::assets
