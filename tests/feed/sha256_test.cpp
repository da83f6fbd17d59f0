// SHA-256 digest texts.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "feed/sha256.hpp"

namespace mb {
namespace {

TEST(Sha256, HashesKnownInputs) {
    EXPECT_EQ(hash_bytes_sha256(std::string_view{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_bytes_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hash_bytes_sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::vector<std::uint8_t> million(1000000, 'a');
    EXPECT_EQ(hash_bytes_sha256(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, WritesTwoLowerCaseDigitsPerByte) {
    std::array<std::uint8_t, 32> digest{};
    digest[0] = 0x0a;
    digest[1] = 0xff;
    digest[31] = 0x01;
    const std::string text = sha256_hex(digest);
    EXPECT_EQ(text, "0aff" + std::string(58, '0') + "01");
    EXPECT_EQ(text.size(), 64u);
}

TEST(Sha256, DigestsMatchOnlyAsExactText) {
    const std::string digest = hash_bytes_sha256("abc");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(upper, digest);
    EXPECT_NE(" " + digest, digest);
    EXPECT_NE(digest + "\n", digest);
}

}  // namespace
}  // namespace mb
