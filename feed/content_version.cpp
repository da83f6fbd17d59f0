#include "feed/content_version.hpp"

#include <array>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "feed/json_reader.hpp"

namespace mb {

namespace {

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> wide_white_space = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_white_space(char c) { return (c >= '\t' && c <= '\r') || c == ' '; }

std::string_view trim_white_space(std::string_view text) {
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        if (is_ascii_white_space(text.front())) {
            text.remove_prefix(1);
            trimmed = true;
            continue;
        }
        for (std::string_view space : wide_white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
                break;
            }
        }
    }
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        if (is_ascii_white_space(text.back())) {
            text.remove_suffix(1);
            trimmed = true;
            continue;
        }
        for (std::string_view space : wide_white_space) {
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

// One or more ASCII digits that fit in 32 bits.
std::optional<std::uint32_t> parse_u32_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<ContentVersion> parse_trimmed(std::string_view text) {
    constexpr std::uint32_t legacy_base = 1000;
    if (text.starts_with("v10")) {
        if (text.size() == 3) return ContentVersion{legacy_base};
        if (text[3] != '.') return std::nullopt;
        const auto n = parse_u32_digits(text.substr(4));
        if (!n || *n > std::numeric_limits<std::uint32_t>::max() - legacy_base) return std::nullopt;
        return ContentVersion{legacy_base + *n};
    }
    const auto value = parse_u32_digits(text);
    if (!value || *value < legacy_base) return std::nullopt;
    return ContentVersion{*value};
}

}  // namespace

std::expected<ContentVersion, std::string> parse_content_version(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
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
    if (!version) return std::unexpected(reader.error_here(version.error()));
    return *version;
}

}  // namespace mb
