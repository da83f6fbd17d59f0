#pragma once
// SHA-256 digests as the system exchanges them: 64 lower-case hexadecimal
// characters, compared as plain text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mb {

inline constexpr std::size_t sha256_digest_bytes = 32;

// The digest text of the bytes, hashed in one pass without a copy.
std::string hash_bytes_sha256(std::span<const std::uint8_t> bytes);
std::string hash_bytes_sha256(std::string_view bytes);

// Two lower-case hexadecimal digits per byte, high four bits first.
std::string sha256_hex(std::span<const std::uint8_t, sha256_digest_bytes> digest);

}  // namespace mb
