/*
 * Rebuilds the release public key by decoding the hexadecimal pieces of the build settings into
 * consecutive key bytes.
 */
#include "launcher/release_key.hpp"

#include <string_view>

#include "launcher/build_settings.hpp"

namespace mb {

namespace {

std::uint8_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    // Any other character is treated as an uppercase digit.
    return static_cast<std::uint8_t>(c - 'A' + 10);  // the build checked the text is hexadecimal
}

}  // namespace

ReleaseKey release_public_key() {
    ReleaseKey key{};
    constexpr std::size_t piece_count = std::size(build::release_key_pieces);
    // Integer division, so the key size must be a multiple of the piece count for every byte to be
    // filled.
    constexpr std::size_t bytes_per_piece = key.size() / piece_count;
    // The pieces are stored last first.
    for (std::size_t piece = 0; piece < piece_count; ++piece) {
        const std::string_view text = build::release_key_pieces[piece_count - 1 - piece];
        for (std::size_t i = 0; i < bytes_per_piece; ++i)
            key[piece * bytes_per_piece + i] =
                static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
    }
    return key;
}

}  // namespace mb
