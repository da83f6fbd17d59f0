/*
 * Implements SipHash-2-4 and the SeededHash hasher that uses it. sip_hash_2_4 runs each whole
 * 8-byte little-endian word through SipState::absorb, then one last word holding the leftover
 * bytes and the length, then four finishing rounds. SeededHash takes its key from a per-thread
 * ThreadKeys, and both of its call operators reduce to sip_hash_2_4 under that key.
 */
#include "brondal-data/seeded_hash.hpp"

#include <bit>
#include <random>

namespace mb {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // Mixes in one message word: xored into v3 before two rounds and into v0 after them, which is
    // the "2" of SipHash-2-4.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le64(const char* p) {
    std::uint64_t value = 0;
    // Byte 7 is taken first and ends up highest, so the word is little-endian on any host.
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
    return value;
}

// One random key per thread, drawn once; each new hasher steps its first half,
// so maps never share a key and the random source is read only once.
struct ThreadKeys {
    std::uint64_t k0, k1;
    ThreadKeys() {
        std::random_device source;
        k0 = (std::uint64_t{source()} << 32) | source();
        k1 = (std::uint64_t{source()} << 32) | source();
    }
};

}  // namespace

std::uint64_t sip_hash_2_4(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(bytes.data() + i));
    // The top byte holds the length mod 256 and the 0 to 7 leftover bytes sit below it; for a
    // 4-byte input, whole is 0 and the length byte is 4.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - whole));
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SeededHash::SeededHash() {
    thread_local ThreadKeys keys;
    k0_ = keys.k0++;
    k1_ = keys.k1;
}

std::size_t SeededHash::operator()(std::uint32_t value) const {
    char bytes[4];
    // The value's bytes are taken low byte first, so a uid hashes the same on any host.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return sip_hash_2_4(k0_, k1_, std::string_view(bytes, 4));
}

}  // namespace mb
