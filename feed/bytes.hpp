#pragma once
// An owned run of bytes as every release read returns it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mb {

using Bytes = std::vector<std::uint8_t>;

// The same bytes seen as text, for the JSON readers and the digests.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace mb
