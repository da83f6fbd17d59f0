/*
 * Makes a P-256 key and a certificate signed with that same key, with subject and issuer both
 * CN=localhost, then writes both as PEM files side by side. Every OpenSSL step goes through check,
 * which turns a failure into a runtime_error. Owned frees each object on every path.
 */
#include "tests/support/tls_identity.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace mb::test {

namespace {

// The free function is part of the deleter's type, so an Owned pointer stores nothing beyond the
// pointer itself.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("tls identity: ") + what);
}

void add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

void close_file(FILE* file) { std::fclose(file); }

// The file closes when `file` leaves scope, including when the second check throws.
void write_pem(const std::filesystem::path& path, auto write) {
    Owned<FILE, close_file> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, "cannot open an output file");
    check(write(file.get()) == 1, "cannot write PEM");
}

}  // namespace

TlsIdentity make_self_signed_identity(const std::filesystem::path& folder, const std::string& stem) {
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");

    Owned<X509, X509_free> certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from an hour ago for seven days, so a clock that is a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), name);
    add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");

    TlsIdentity identity{folder / (stem + ".crt"), folder / (stem + ".key")};
    write_pem(identity.certificate, [&](FILE* f) { return PEM_write_X509(f, certificate.get()); });
    write_pem(identity.private_key, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return identity;
}

}  // namespace mb::test
