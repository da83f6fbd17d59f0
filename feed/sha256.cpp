#include "feed/sha256.hpp"

#include <openssl/evp.h>

#include "feed/checking_crypto.hpp"

namespace mb {

namespace {

// Fetched once, in the checks' own library context.
const EVP_MD* sha256_method() {
    const auto& crypto = checking_crypto();
    return crypto ? crypto->sha256 : nullptr;
}

}  // namespace

struct Sha256Stream::Context {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    bool usable = digest != nullptr && EVP_DigestInit_ex(digest, sha256_method(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
    if (context_->usable && !bytes.empty()) context_->usable = EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) == 1;
}

std::string Sha256Stream::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_->usable || EVP_DigestFinal_ex(context_->digest, digest, &length) != 1 ||
        length != sha256_digest_bytes)
        return {};
    context_->usable = false;
    return sha256_hex(std::span<const std::uint8_t, sha256_digest_bytes>(digest, sha256_digest_bytes));
}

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
