/*
 * Computes a 32-bit uid for an archive path. wdf_path_uid lowers the ASCII letters and encodes the
 * path as GBK into a fixed buffer. It rejects paths of more than 256 characters or 256 encoded
 * bytes, and paths holding anything GBK cannot encode. wdf_hash_bytes feeds the bytes as
 * little-endian 32-bit words through HashState::mix, then two fixed finishing words, and returns b
 * xor c. Paths that differ only in ASCII case therefore get the same uid.
 */
#include "brondal-data/path_hash.hpp"

#include <array>
#include <bit>

#include "brondal-data/gbk.hpp"
#include "platform/utf8.hpp"

namespace mb {

namespace {

// The same limit is applied twice: once to the character count and once to the encoded byte
// length.
constexpr std::size_t max_path_length = 256;

WdfError invalid_path(const char* detail) { return wdf_error::Invalid{"WDF virtual path", detail}; }

constexpr const char* too_long = "encoded paths must be no longer than 256 bytes";

// low and high split a 64-bit product into its 32-bit halves for the carry folding in mix.
std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// Three words start from fixed values, and each mix call folds in one 32-bit word. a is only
// rotated, so it depends on how many words were mixed, not on their values.
struct HashState {
    std::uint32_t a = 0xF4FA8928;
    std::uint32_t b = 0x37A8470E;
    std::uint32_t c = 0x7758B42B;

    void mix(std::uint32_t x) {
        a = std::rotl(a, 1);
        const std::uint32_t t = a ^ 0x267B0B11;
        const std::uint32_t u = b ^ x;
        c ^= x;
        const std::uint32_t m1 = ((c + t) & 0xBDEB77DE) | 0x02040801;
        const std::uint64_t p = std::uint64_t{u} * m1;
        // The high half is added to the low half, plus 1 when the high half is nonzero, and any
        // carry is folded back into b. For p = 0x1_00000005: s = 5+1+1 = 7, so b = 7.
        const std::uint64_t s = std::uint64_t{low(p) + (high(p) != 0 ? 1u : 0u)} + high(p);
        b = high(s) + low(s);
        const std::uint32_t m2 = ((u + t) & 0x7D7EBBDE) | 0x00804021;
        const std::uint64_t q = std::uint64_t{m2} * c;
        // The high half is doubled onto the low half, and c gets 2 added when that sum overflows.
        // For q = 0x3_00000010: r = 0x10+6 = 0x16, so c = 0x16.
        const std::uint64_t r = std::uint64_t{low(q)} + 2 * std::uint64_t{high(q)};
        c = low(r) + (high(r) != 0 ? 2u : 0u);
    }
};

}  // namespace

std::uint32_t wdf_hash_bytes(std::span<const std::uint8_t> encoded) {
    HashState state;
    std::size_t i = 0;
    // Bytes are read little-endian, so "data" (0x64 0x61 0x74 0x61) mixes as the word 0x61746164.
    for (; i + 4 <= encoded.size(); i += 4) {
        state.mix(std::uint32_t{encoded[i]} | std::uint32_t{encoded[i + 1]} << 8 | std::uint32_t{encoded[i + 2]} << 16 |
                  std::uint32_t{encoded[i + 3]} << 24);
    }
    // One to three trailing bytes are packed into the low bytes of a zero-filled word. A 5-byte
    // input therefore mixes one full word and then a word holding only the fifth byte.
    if (i < encoded.size()) {
        std::uint32_t last = 0;
        for (std::size_t shift = 0; i < encoded.size(); ++i, shift += 8) last |= std::uint32_t{encoded[i]} << shift;
        state.mix(last);
    }
    // The two finishing words are always mixed, so an empty path still hashes through two rounds.
    state.mix(0x9BE74448);
    state.mix(0x66F42C48);
    return state.b ^ state.c;
}

std::expected<std::uint32_t, WdfError> wdf_path_uid(std::string_view path) {
    // Lowered and encoded into a fixed buffer: 256 characters of at most two
    // GBK bytes each always fit.
    std::array<std::uint8_t, 2 * max_path_length> encoded;
    std::size_t length = 0;
    std::size_t characters = 0;
    bool unrepresentable = false;
    // Each ASCII byte, decoded code point or stray invalid byte counts as one character toward the
    // 256 limit.
    for (std::string_view rest = path; !rest.empty();) {
        if (++characters > max_path_length) return std::unexpected(invalid_path(too_long));
        // Only A to Z are lowered; letters outside ASCII keep their case.
        if (const auto byte = static_cast<std::uint8_t>(rest.front()); byte < 0x80) {
            // ASCII, the usual case, encodes as itself.
            encoded[length++] = byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte - 'A' + 'a') : byte;
            rest.remove_prefix(1);
            continue;
        }
        const auto code_point = platform::pop_code_point(rest);
        // Dropping one byte keeps the loop moving through bytes that are not UTF-8, and the byte
        // is still counted as a character.
        if (!code_point) rest.remove_prefix(1);  // not text at all
        // The length test comes first, so an overlong path still reports its length.
        const auto bytes = code_point && !unrepresentable ? encode_gbk_code_point(*code_point) : std::nullopt;
        if (!bytes) {
            unrepresentable = true;
            continue;
        }
        // This cannot overrun the 512-byte buffer: at most 256 characters get here, each writing
        // at most two bytes.
        for (std::uint8_t k = 0; k < bytes->size; ++k) encoded[length++] = bytes->bytes[k];
    }
    // The encoding error takes priority over the byte-length error.
    if (unrepresentable)
        return std::unexpected(invalid_path("path cannot be represented in the installed catalog encoding"));
    // A path can pass the character count and still fail here: 200 two-byte characters are only
    // 200 characters but 400 bytes.
    if (length > max_path_length) return std::unexpected(invalid_path(too_long));
    return wdf_hash_bytes(std::span(encoded.data(), length));
}

}  // namespace mb
