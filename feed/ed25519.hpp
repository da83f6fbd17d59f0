#pragma once
// Ed25519 signature checks (RFC 8032, the pure variant: no context, no prehash).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace mb {

// True only for a 64-byte signature by `public_key` (32 bytes) over exactly
// `message`. The error says why the crypto library could not check it at all.
std::expected<bool, std::string> ed25519_verify(std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> signature,
                                                std::span<const std::uint8_t, 32> public_key);

}  // namespace mb
