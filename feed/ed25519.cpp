/*
 * Checks an Ed25519 signature with OpenSSL in the library context that checking_crypto holds. A
 * signature of the wrong length, or one that fails verification, gives false. Only a failure to
 * set up the check (no crypto context, key or verify context) gives an error string. unique_ptr
 * frees the key and the verify context on every return path.
 */
#include "feed/ed25519.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "feed/checking_crypto.hpp"

namespace mb {

std::expected<bool, std::string> ed25519_verify(std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> signature,
                                                std::span<const std::uint8_t, 32> public_key) {
    constexpr std::size_t signature_bytes = 64;
    // A signature that is not 64 bytes is false rather than an error, and never reaches OpenSSL.
    if (signature.size() != signature_bytes) return false;
    const auto& crypto = checking_crypto();
    if (!crypto) return std::unexpected(crypto.error());
    // Clears errors left in this thread's queue so that openssl_failure reports only this call's
    // errors.
    ERR_clear_error();

    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key_ex(crypto->library, "ED25519", nullptr, public_key.data(), public_key.size()),
        &EVP_PKEY_free);
    if (!key) return std::unexpected(fmt::format("OpenSSL's Ed25519 key: {}", openssl_failure("not made")));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) return std::unexpected(openssl_failure("out of memory"));
    // Ed25519 takes no separate digest: the message goes in whole, as RFC 8032 signs it.
    if (EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, crypto->library, nullptr, key.get(), nullptr) != 1)
        return std::unexpected(fmt::format("OpenSSL's Ed25519 check: {}", openssl_failure("not set up")));
    const bool valid =
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A signature that does not hold leaves its reason behind.
    ERR_clear_error();
    return valid;
}

}  // namespace mb
