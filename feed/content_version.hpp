#pragma once
// Content versions: an unsigned 32-bit number, at least 1000.

#include <compare>
#include <cstdint>

namespace mb {

struct ContentVersion {
    std::uint32_t value = 1000;
    friend auto operator<=>(const ContentVersion&, const ContentVersion&) = default;
};

}  // namespace mb
