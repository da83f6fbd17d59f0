#pragma once
// The gbk encoder of the WHATWG Encoding Standard: ASCII as itself, U+20AC as
// the single byte 0x80, everything else as its two-byte code. Four-byte
// sequences are never produced; a code point without a two-byte code
// (U+E5E5 among them) has no encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mb {

struct GbkBytes {
    std::uint8_t bytes[2];
    std::uint8_t size;  // 1 or 2
};

std::optional<GbkBytes> encode_gbk_code_point(char32_t code_point);

// Nullopt when `utf8` is not valid UTF-8 or holds a character without a code.
std::optional<std::string> encode_gbk(std::string_view utf8);

}  // namespace mb
