#include "feed/sha256.hpp"

#include <openssl/evp.h>

namespace mb {

namespace {

// Fetched once: an implicit fetch on every call costs a provider lookup.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

}  // namespace

std::string hash_bytes_sha256(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* method = sha256_method();
    if (method == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &length, method, nullptr) != 1 ||
        length != sha256_digest_bytes) {
        // Only a broken OpenSSL gets here; an empty text matches no digest.
        return {};
    }
    return sha256_hex(std::span<const std::uint8_t, sha256_digest_bytes>(digest, sha256_digest_bytes));
}

std::string hash_bytes_sha256(std::string_view bytes) {
    return hash_bytes_sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const std::uint8_t, sha256_digest_bytes> digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * sha256_digest_bytes, '0');
    for (std::size_t i = 0; i < sha256_digest_bytes; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0xF];
    }
    return text;
}

}  // namespace mb
