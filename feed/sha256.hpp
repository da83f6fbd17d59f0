#pragma once
// SHA-256 digests as the system exchanges them: 64 lower-case hexadecimal
// characters, compared as plain text.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace mb {

inline constexpr std::size_t sha256_digest_bytes = 32;

// The digest text of the bytes, hashed in one pass without a copy.
std::string hash_bytes_sha256(std::span<const std::uint8_t> bytes);
std::string hash_bytes_sha256(std::string_view bytes);

// A digest fed in pieces, for content that is read or produced a part at a time.
class Sha256Stream {
public:
    Sha256Stream();
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;
    ~Sha256Stream();

    void update(std::span<const std::uint8_t> bytes);
    // The digest text of everything fed; empty (matching no digest) when
    // OpenSSL offers no SHA-256.
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Two lower-case hexadecimal digits per byte, high four bits first.
std::string sha256_hex(std::span<const std::uint8_t, sha256_digest_bytes> digest);

}  // namespace mb
