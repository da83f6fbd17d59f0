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

}  // namespace mb::platform
