#pragma once
// Hashing for maps whose keys come from files we do not control (folder
// listings, archive directories): keyed from the system's random source, so
// that nobody can line keys up in one bucket.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mb {

// SipHash-2-4 of `bytes` under the 128-bit key (k0, k1).
std::uint64_t sip_hash_2_4(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

class SeededHash {
public:
    using is_transparent = void;

    // Every hasher gets its own key.
    SeededHash();

    std::size_t operator()(std::string_view bytes) const { return sip_hash_2_4(k0_, k1_, bytes); }
    std::size_t operator()(std::uint32_t value) const;

private:
    std::uint64_t k0_;
    std::uint64_t k1_;
};

}  // namespace mb
