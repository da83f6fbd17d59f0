#pragma once
// The uid under which a game archive files a member: a 32-bit hash of the
// member's virtual path, lowered and encoded in GBK.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "brondal-data/wdf_error.hpp"

namespace mb {

// `path` is an already normalised install-relative path (UTF-8, "/" only).
// At most 256 characters and, encoded, at most 256 bytes.
std::expected<std::uint32_t, WdfError> wdf_path_uid(std::string_view path);

// The hash of already encoded path bytes.
std::uint32_t wdf_hash_bytes(std::span<const std::uint8_t> encoded);

}  // namespace mb
