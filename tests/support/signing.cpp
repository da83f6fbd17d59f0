/*
 * Holds an Ed25519 seed and signs with OpenSSL, rebuilding the key object from the seed on each
 * call, so a TestSigner holds only plain byte arrays. The constructor derives and stores the
 * public key once. from_seed_hex and numbered both produce seeds and hand them to that
 * constructor. sign_file writes a detached signature file beside its input.
 */
#include "tests/support/signing.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace mb::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key private_key(std::span<const std::uint8_t, 32> seed) {
    // Throws when OpenSSL returns no key for the raw 32 bytes.
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("signing: the seed is not an Ed25519 key");
    return key;
}

// Maps one hexadecimal digit of either case to its value, so 'B' gives 11, and anything else gives
// -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

TestSigner::TestSigner(std::span<const std::uint8_t, 32> seed) {
    std::copy(seed.begin(), seed.end(), seed_.begin());
    const Key key = private_key(seed_);
    // length goes in as the buffer's 32 and must come back as 32.
    std::size_t length = public_key_.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &length) != 1 || length != public_key_.size())
        throw std::runtime_error("signing: no public key");
}

TestSigner TestSigner::from_seed_hex(std::string_view hex) {
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.front()))) hex.remove_prefix(1);
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.remove_suffix(1);
    if (hex.size() != 64) throw std::invalid_argument("signing: a seed is 64 hexadecimal characters");
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        // Each byte is two digits, high first: "0f" gives 0 * 16 + 15 = 15.
        if (high < 0 || low < 0) throw std::invalid_argument("signing: a seed is 64 hexadecimal characters");
        seed[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return TestSigner(seed);
}

TestSigner TestSigner::numbered(std::uint8_t number) {
    std::array<std::uint8_t, 32> seed{};
    // Byte i is number * 31 + i * 7 + 1, kept to its low 8 bits: number 2 gives 63, 70, 77 and so
    // on. Since 31 is odd, byte 0 differs for each of the 256 numbers.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(number * 31 + i * 7 + 1);
    return TestSigner(seed);
}

Signature TestSigner::sign(std::span<const std::uint8_t> message) const {
    const Key key = private_key(seed_);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Signature signature{};
    std::size_t length = signature.size();
    // Ed25519 signs the whole message in one pass, so no digest is named and the one-shot
    // EVP_DigestSign is used. A length other than 64 counts as failure.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        throw std::runtime_error("signing: Ed25519 signing failed");
    return signature;
}

Signature TestSigner::sign(std::string_view message) const {
    return sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

void TestSigner::sign_file(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("signing: cannot read " + file.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Signature signature = sign(std::string_view(bytes));
    // The .sig file holds the 64 raw signature bytes, not hex, and replaces any earlier one.
    std::ofstream out(file.string() + ".sig", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    if (!out) throw std::runtime_error("signing: cannot write the signature of " + file.string());
}

// Lowercase, two characters per byte, high half first: byte 0xA7 gives "a7".
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace mb::test
