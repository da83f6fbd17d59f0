/*
 * Converts UTF-8 text to GBK one code point at a time. encode_gbk pops each code point and hands
 * it to encode_gbk_code_point, which passes ASCII through and finds any other code point by binary
 * search in the sorted mapping table. Invalid UTF-8, or any character the table lacks, makes the
 * whole conversion fail with no partial output.
 */
#include "brondal-data/gbk.hpp"

#include <algorithm>

#include "brondal-data/gbk_table.hpp"
#include "platform/utf8.hpp"

namespace mb {

std::optional<GbkBytes> encode_gbk_code_point(char32_t code_point) {
    if (code_point < 0x80) return GbkBytes{{static_cast<std::uint8_t>(code_point), 0}, 1};
    if (code_point > 0xFFFF) return std::nullopt;  // GBK's two-byte codes cover only the BMP
    const auto mappings = gbk_detail::gbk_mappings();
    // lower_bound relies on the table being sorted by code point with each code point listed once,
    // and it projects each entry onto its code_point field.
    const auto found = std::ranges::lower_bound(mappings, code_point, {}, &gbk_detail::GbkMapping::code_point);
    if (found == mappings.end() || found->code_point != code_point) return std::nullopt;
    // A table code below 0x100 is emitted as one byte. Otherwise the high byte is the lead byte,
    // so a code of 0xB0A1 becomes the bytes 0xB0 then 0xA1.
    if (found->code < 0x100) return GbkBytes{{static_cast<std::uint8_t>(found->code), 0}, 1};
    return GbkBytes{{static_cast<std::uint8_t>(found->code >> 8), static_cast<std::uint8_t>(found->code)}, 2};
}

std::optional<std::string> encode_gbk(std::string_view utf8) {
    std::string out;
    // The output never outgrows the input: ASCII stays one byte, and every other BMP code point
    // takes two or more UTF-8 bytes but at most two GBK bytes.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto code_point = platform::pop_code_point(utf8);
        if (!code_point) return std::nullopt;
        const auto encoded = encode_gbk_code_point(*code_point);
        if (!encoded) return std::nullopt;
        out.append(reinterpret_cast<const char*>(encoded->bytes), encoded->size);
    }
    return out;
}

}  // namespace mb
