#include "platform/utf8.hpp"

namespace mb::platform {

std::optional<char32_t> pop_code_point(std::string_view& text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
        text.remove_prefix(1);
        return b0;
    }
    // Sequence length and the allowed range of the second byte, which rules
    // out overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; value = b0 & 0x1F; }
    else if (b0 == 0xE0) { length = 3; low = 0xA0; value = b0 & 0x0F; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) { length = 3; value = b0 & 0x0F; }
    else if (b0 == 0xED) { length = 3; high = 0x9F; value = b0 & 0x0F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) { length = 3; value = b0 & 0x0F; }
    else if (b0 == 0xF0) { length = 4; low = 0x90; value = b0 & 0x07; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) { length = 4; value = b0 & 0x07; }
    else if (b0 == 0xF4) { length = 4; high = 0x8F; value = b0 & 0x07; }
    else return std::nullopt;
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    text.remove_prefix(length);
    return value;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // Runs of ASCII are by far the common case in file names and paths.
        if (static_cast<unsigned char>(text[0]) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        if (!pop_code_point(text)) return false;
    }
    return true;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    for (std::string_view rest = text; !rest.empty();) {
        const auto c = pop_code_point(rest);
        if (!c || !is_unicode_white_space(*c)) break;
        text = rest;
    }
    // From the back: step over continuation bytes to the start of the last character.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::string_view last = text.substr(start);
        const auto c = pop_code_point(last);
        if (!c || !last.empty() || !is_unicode_white_space(*c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace mb::platform
