/*
 * Parses and prints content versions. Text is trimmed of Unicode white space, then read either as
 * plain digits of at least 1000 or in the legacy "v10" and "v10.N" forms, which map to 1000 + N.
 * Display always prints the plain number. The JSON reader takes a string or an integer, and
 * integers go through the same text parser.
 */
#include "feed/content_version.hpp"

#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "feed/json_reader.hpp"
#include "platform/utf8.hpp"

namespace mb {

namespace {

// One or more ASCII digits that fit in 32 bits.
std::optional<std::uint32_t> parse_u32_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // value is held in 64 bits and checked after each digit, so it fails before it can
        // overflow; "4294967296" is refused at its last digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<ContentVersion> parse_trimmed(std::string_view text) {
    constexpr std::uint32_t legacy_base = 1000;
    if (text.starts_with("v10")) {
        // "v10" alone is 1000 and "v10.21" is 1021. "v100" or "v10x" fail at the dot check, and
        // "v10." fails because its digits are empty.
        if (text.size() == 3) return ContentVersion{legacy_base};
        if (text[3] != '.') return std::nullopt;
        const auto n = parse_u32_digits(text.substr(4));
        // Guards the sum, so N may be at most 4294966295.
        if (!n || *n > std::numeric_limits<std::uint32_t>::max() - legacy_base) return std::nullopt;
        return ContentVersion{legacy_base + *n};
    }
    const auto value = parse_u32_digits(text);
    // Plain numbers below 1000, such as "999", are refused.
    if (!value || *value < legacy_base) return std::nullopt;
    return ContentVersion{*value};
}

}  // namespace

std::expected<ContentVersion, std::string> parse_content_version(std::string_view text) {
    const std::string_view trimmed = platform::trim_unicode_white_space(text);
    if (auto version = parse_trimmed(trimmed)) return *version;
    return std::unexpected(fmt::format("{} is not a content version (1000 and up, or v10.N)", trimmed));
}

std::string display_content_version(ContentVersion version) { return fmt::format("{}", version.value); }

JsonResult<ContentVersion> read_content_version_value(JsonReader& reader) {
    auto value = reader.read_string_or_integer(content_version_expecting);
    if (!value) return std::unexpected(std::move(value.error()));
    std::expected<ContentVersion, std::string> version = std::visit(
        [](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) return parse_content_version(v);
            else return parse_content_version(fmt::format("{}", v));
        },
        *value);
    // error_here ties the message to the reader's current place in the document.
    if (!version) return std::unexpected(reader.error_here(version.error()));
    return *version;
}

}  // namespace mb
