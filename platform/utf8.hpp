#pragma once
// UTF-8 as names and texts cross the system boundary: strict decoding (no
// overlong forms, no surrogates, nothing above U+10FFFF).

#include <optional>
#include <string_view>

namespace mb::platform {

// Takes the first code point off `text`. An ill-formed sequence gives nullopt
// and leaves `text` as it was.
std::optional<char32_t> pop_code_point(std::string_view& text);

bool is_valid_utf8(std::string_view text);

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` without White_Space characters at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace mb::platform
