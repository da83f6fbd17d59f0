#pragma once
// Comparisons where only the letters A to Z match their lower case, as URL
// schemes, host names and header names are matched.

#include <algorithm>
#include <string_view>

namespace mb {

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace mb
