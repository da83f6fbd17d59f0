// Every input is a pack member: zstd frames, or anything claiming to be.
// decompress_member must never hand back content that is not exactly the
// expected size and the named digest, must refuse a size it was not told, and
// must accept whatever zstd itself decompresses when given the right name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <zstd.h>

#include "feed/pack_member.hpp"
#include "feed/sha256.hpp"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// What zstd's streaming decoder makes of the input, when it decodes whole to
// at most `limit` bytes: the reference the one-shot path must agree with.
std::optional<std::vector<std::uint8_t>> reference(std::span<const std::uint8_t> input, std::size_t limit) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> chunk(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::size_t last = 0;
    bool ok = true;
    while (in.pos < in.size) {
        ZSTD_outBuffer piece{chunk.data(), chunk.size(), 0};
        last = ZSTD_decompressStream(context, &piece, &in);
        if (ZSTD_isError(last)) {
            ok = false;
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(piece.pos));
        if (out.size() > limit) {
            ok = false;
            break;
        }
        if (piece.pos == 0 && in.pos < in.size && last != 0) continue;
    }
    // A last frame left open is no member.
    while (ok && last != 0) {
        ZSTD_outBuffer piece{chunk.data(), chunk.size(), 0};
        last = ZSTD_decompressStream(context, &piece, &in);
        if (ZSTD_isError(last) || piece.pos == 0) ok = false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(piece.pos));
        if (out.size() > limit) ok = false;
    }
    ZSTD_freeDCtx(context);
    if (!ok || input.empty()) return std::nullopt;
    return out;
}

void check_refused(const mb::Result<mb::Bytes>& result, const std::string& name) {
    require(!result.has_value(), "a member was accepted with the wrong size or name");
    require(mb::display_patch_error(result.error()) == "file " + name + " is damaged", "a refusal with another text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    constexpr std::size_t limit = 1 << 20;
    const auto content = reference(input, limit);

    // A name no content has: whatever the size asked for, the member is refused.
    const std::string nobody(64, '0');
    for (const std::uint64_t asked : {std::uint64_t{0}, std::uint64_t{size}, std::uint64_t{1} << 16})
        check_refused(mb::decompress_member(input, nobody, asked), nobody);
    if (!content) return 0;

    const std::string name = mb::hash_bytes_sha256(*content);
    auto accepted = mb::decompress_member(input, name, content->size());
    require(accepted.has_value(), "a member zstd decodes was refused under its own name and size");
    require(*accepted == *content, "the content differs from zstd's");
    check_refused(mb::decompress_member(input, name, content->size() + 1), name);
    if (!content->empty()) check_refused(mb::decompress_member(input, name, content->size() - 1), name);
    // A size far beyond any memory is refused, not allocated.
    check_refused(mb::decompress_member(input, name, std::uint64_t{1} << 40), name);
    return 0;
}
