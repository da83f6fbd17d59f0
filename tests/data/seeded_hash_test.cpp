/*
 * Checks the keyed hashes. SipHash-2-4 is tested against reference outputs for an empty message,
 * one whole 8-byte block, and a block plus a 7-byte tail. Separate SeededHash objects are shown to
 * hash strings and integers differently from each other.
 */
#include "brondal-data/seeded_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mb {
namespace {

TEST(SipHash, MatchesTheReferenceVectors) {
    // Key 00 01 .. 0f; messages 00 01 .. (n-1), from the SipHash paper's test vectors.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0F0E0D0C0B0A0908ULL;
    std::string message;
    for (char i = 0; i < 15; ++i) message.push_back(i);
    EXPECT_EQ(sip_hash_2_4(k0, k1, ""), 0x726FDB47DD0E0E31ULL);
    EXPECT_EQ(sip_hash_2_4(k0, k1, std::string_view(message).substr(0, 8)), 0x93F5F5799A932462ULL);
    EXPECT_EQ(sip_hash_2_4(k0, k1, message), 0xA129CA6149BE45E5ULL);
}

TEST(SeededHash, EveryHasherHasItsOwnKey) {
    const SeededHash a, b;
    // A string literal and a std::string with the same text hash alike under one hasher, so the
    // call does not depend on the string's type.
    EXPECT_EQ(a("data.wdf"), a(std::string("data.wdf")));
    EXPECT_NE(a("data.wdf"), b("data.wdf"));
    EXPECT_NE(a(std::uint32_t{7}), b(std::uint32_t{7}));
}

}  // namespace
}  // namespace mb
