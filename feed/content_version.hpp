#pragma once
// Content versions: an unsigned 32-bit number, at least 1000, read as plain
// digits or in the legacy "v10" / "v10.N" forms and always shown as the number.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "feed/json_error.hpp"

namespace mb {

class JsonReader;

struct ContentVersion {
    std::uint32_t value = 1000;
    friend auto operator<=>(const ContentVersion&, const ContentVersion&) = default;
};

// Unicode White_Space is trimmed from both ends first; the error is the text
// "{} is not a content version (1000 and up, or v10.N)" naming the trimmed text.
std::expected<ContentVersion, std::string> parse_content_version(std::string_view text);

// The plain decimal number, never the legacy form.
std::string display_content_version(ContentVersion version);

// What a record field of this type expects, for the reader's type errors.
inline constexpr std::string_view content_version_expecting = "a content version: 1021, or the legacy \"v10.21\"";

// One JSON value: a string in a text form above, or a whole number.
JsonResult<ContentVersion> read_content_version_value(JsonReader& reader);

}  // namespace mb
