#pragma once
// OpenSSL as the release checks use it: a library context of the launcher's
// own with OpenSSL's default provider. The system's configuration (the file
// OPENSSL_CONF names) sets the policy of TLS; it never decides what a
// signature or digest check finds.

#include <expected>
#include <string>

#include <openssl/types.h>

namespace mb {

struct CheckingCrypto {
    OSSL_LIB_CTX* library = nullptr;
    EVP_MD* sha256 = nullptr;
};

// Made on first use and kept for the life of the process; the error says why
// OpenSSL cannot check anything.
const std::expected<CheckingCrypto, std::string>& checking_crypto();

// The same made with `provider` in place of the default one, not kept: a
// provider that is missing shows what a failed set-up reports.
std::expected<CheckingCrypto, std::string> make_checking_crypto(const char* provider);

// Why the last OpenSSL call of this thread failed, from its error queue
// (emptied), or `fallback` when the queue holds nothing.
std::string openssl_failure(const char* fallback);

}  // namespace mb
