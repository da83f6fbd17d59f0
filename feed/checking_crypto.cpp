#include "feed/checking_crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <fmt/format.h>

namespace mb {

std::string openssl_failure(const char* fallback) {
    std::string reason;
    // The earliest error is the cause; those after it are its consequences.
    if (const unsigned long first = ERR_get_error(); first != 0) {
        char text[256];
        ERR_error_string_n(first, text, sizeof text);
        reason = text;
    }
    ERR_clear_error();
    return reason.empty() ? std::string(fallback) : reason;
}

std::expected<CheckingCrypto, std::string> make_checking_crypto(const char* provider) {
    ERR_clear_error();
    // A context of its own reads no configuration file.
    OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
    if (library == nullptr) return std::unexpected(openssl_failure("no OpenSSL library context"));
    if (OSSL_PROVIDER_load(library, provider) == nullptr) {
        auto why = fmt::format("OpenSSL's {} provider: {}", provider, openssl_failure("not loaded"));
        OSSL_LIB_CTX_free(library);
        return std::unexpected(std::move(why));
    }
    EVP_MD* sha256 = EVP_MD_fetch(library, "SHA256", nullptr);
    if (sha256 == nullptr) {
        auto why = fmt::format("OpenSSL's SHA-256: {}", openssl_failure("not offered"));
        OSSL_LIB_CTX_free(library);
        return std::unexpected(std::move(why));
    }
    return CheckingCrypto{library, sha256};
}

const std::expected<CheckingCrypto, std::string>& checking_crypto() {
    // Never freed: checks may still run on other threads while the process ends.
    static const auto crypto = make_checking_crypto("default");
    return crypto;
}

}  // namespace mb
