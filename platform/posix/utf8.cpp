/*
 * Decodes UTF-8 one code point at a time and builds validation and White_Space trimming on that
 * decoder. is_valid_utf8 pops until the text is empty or a sequence fails;
 * trim_unicode_white_space pops from the front, and from the back finds the last character's lead
 * byte and decodes just that slice.
 */
#include "platform/utf8.hpp"

namespace mb::platform {

std::optional<char32_t> pop_code_point(std::string_view& text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
        text.remove_prefix(1);
        return b0;
    }
    if (b0 < 0xC2 || b0 > 0xF4) return std::nullopt;
    const std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // The second byte's range rules out overlong forms, surrogates and values
    // above U+10FFFF.
    const unsigned char low = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
    // The lead byte keeps 7 - length value bits: for 0xE2 (length 3) the mask is 0x0F, giving 2
    // before the continuation bytes are shifted in.
    char32_t value = b0 & (0x7F >> length);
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
        // At most three continuation bytes are stepped over; a stray one further back leaves a
        // slice that fails to decode or has bytes left over, and trimming stops there.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::string_view last = text.substr(start);
        const auto c = pop_code_point(last);
        if (!c || !last.empty() || !is_unicode_white_space(*c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace mb::platform
