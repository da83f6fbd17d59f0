#include "feed/pack_member.hpp"

#include <new>

#include <fmt/format.h>
#include <zstd.h>

#include "feed/checked_reads.hpp"
#include "feed/sha256.hpp"
#include "platform/memory.hpp"

namespace mb {

namespace {

using DecompressionContext = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;

constexpr std::size_t large_member_bytes = 32 << 20;

// The sum of the sizes the frames declare, when every frame declares one and
// together they fill the input exactly; none otherwise.
std::optional<std::uint64_t> declared_content_size(std::span<const std::uint8_t> compressed) {
    std::uint64_t total = 0;
    while (!compressed.empty()) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(compressed.data(), compressed.size());
        if (ZSTD_isError(frame) || frame == 0 || frame > compressed.size()) return std::nullopt;
        const unsigned long long size = ZSTD_getFrameContentSize(compressed.data(), frame);
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
        if (size > UINT64_MAX - total) return UINT64_MAX;  // more than anything we expect
        total += size;
        compressed = compressed.subspan(frame);
    }
    return total;
}

// The most `compressed` can decompress to, whatever it holds: every zstd
// block takes at least three bytes and yields at most 128 KiB.
std::uint64_t output_bound(std::span<const std::uint8_t> compressed) {
    constexpr std::uint64_t block_output_max = 128 * 1024;
    return (std::uint64_t{compressed.size()} / 3 + 1) * block_output_max;
}

std::optional<Bytes> decompress_checked(std::span<const std::uint8_t> compressed, std::string_view name,
                                        std::uint64_t expected_size) {
    const DecompressionContext context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context) return std::nullopt;

    const auto declared = declared_content_size(compressed);
    if (declared && *declared > expected_size) return std::nullopt;
    const std::uint64_t capacity = declared.value_or(expected_size);
    // A size the input cannot reach is refused before a buffer of that size
    // is asked for: a hostile size (2^40) must not cost the memory it names.
    if (capacity > output_bound(compressed)) return std::nullopt;

    Bytes content;
    try {
        if (capacity > content.max_size()) return std::nullopt;
        content.reserve(static_cast<std::size_t>(capacity));
        if (content.capacity() >= large_member_bytes) platform::prefer_large_pages(content.data(), content.capacity());
        content.resize(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::size_t produced =
        ZSTD_decompressDCtx(context.get(), content.data(), content.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(produced) || produced != expected_size) return std::nullopt;
    content.resize(produced);
    if (hash_bytes_sha256(content) != name) return std::nullopt;
    return content;
}

}  // namespace

Result<Bytes> decompress_member(std::span<const std::uint8_t> compressed, std::string_view name,
                                std::uint64_t expected_size) {
    if (auto content = decompress_checked(compressed, name, expected_size)) return std::move(*content);
    return fail_message(fmt::format("file {} is damaged", name));
}

Result<Bytes> extract_from_pack(std::span<const std::uint8_t> pack, const PackTable& table, std::string_view name,
                                std::uint64_t expected_size) {
    const auto entry = table.find(name);
    if (entry == table.end()) return fail_message(fmt::format("the pack has no file {}", name));
    const Slice& slice = entry->second;
    if (slice.len > UINT64_MAX - slice.at || slice.at + slice.len > pack.size())
        return fail_message(fmt::format("the pack has no file {}", name));
    return decompress_member(pack.subspan(static_cast<std::size_t>(slice.at), static_cast<std::size_t>(slice.len)),
                             name, expected_size);
}

Result<LoadedPack> load_pack(const JobContext& context, const PackRef& pack_ref) {
    auto table = read_pack_table(pack_ref, release_fetcher(context));
    if (!table) return fail(std::move(table.error()));
    return LoadedPack{clone_pack_ref(pack_ref), std::move(*table)};
}

PackRef clone_pack_ref(const PackRef& pack_ref) { return pack_ref; }

}  // namespace mb
