#pragma once
// Ed25519 signing for tests and the demo release: the private half that the
// launcher never holds.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace mb::test {

using Signature = std::array<std::uint8_t, 64>;
using PublicKey = std::array<std::uint8_t, 32>;

class TestSigner {
public:
    // The RFC 8032 private key: a 32-byte seed.
    explicit TestSigner(std::span<const std::uint8_t, 32> seed);
    // 64 hexadecimal characters, as in demo/release-seed.hex (white space around it is ignored).
    static TestSigner from_seed_hex(std::string_view hex);
    // A fixed key per number, so tests can tell two signers apart.
    static TestSigner numbered(std::uint8_t number);

    const PublicKey& public_key() const { return public_key_; }
    Signature sign(std::span<const std::uint8_t> message) const;
    Signature sign(std::string_view message) const;

    // Writes "<file>.sig" beside `file`, signing its exact bytes.
    void sign_file(const std::filesystem::path& file) const;

private:
    std::array<std::uint8_t, 32> seed_{};
    PublicKey public_key_{};
};

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace mb::test
