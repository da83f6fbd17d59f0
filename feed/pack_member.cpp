#include "feed/pack_member.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#define ZSTD_STATIC_LINKING_ONLY  // the stable output buffer
#include <zstd.h>
#include <zstd_errors.h>

#include "feed/checked_reads.hpp"
#include "feed/sha256.hpp"
#include "platform/memory.hpp"

namespace mb {

namespace {

using DecompressionContext = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;

// From this size on the content is hashed on a second thread while it is
// being decompressed; below it a thread costs more than it saves.
constexpr std::size_t hash_alongside_bytes = 4 << 20;
// Compressed bytes fed per step then: each step hands a megabyte or so of
// content to the hashing thread.
constexpr std::size_t input_step_bytes = 512 << 10;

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

// The room the content gets, fixed before decompressing: the declared size
// when every frame declares one, else the expected size. None when the member
// cannot be the one expected; a size the input cannot reach is refused before
// room for it is asked for, so a hostile size (2^40) does not cost the memory
// it names.
std::optional<std::size_t> content_room(std::span<const std::uint8_t> compressed, std::uint64_t expected_size) {
    const auto declared = declared_content_size(compressed);
    if (declared && *declared > expected_size) return std::nullopt;
    const std::uint64_t room = declared.value_or(expected_size);
    if (room > output_bound(compressed) || room > SIZE_MAX) return std::nullopt;
    return static_cast<std::size_t>(room);
}

struct Produced {
    std::size_t size = 0;
    std::string sha256;
};

std::optional<Produced> decompress_then_hash(ZSTD_DCtx* context, std::span<const std::uint8_t> compressed,
                                             std::span<std::uint8_t> out) {
    const std::size_t n = ZSTD_decompressDCtx(context, out.data(), out.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(n)) return std::nullopt;
    return Produced{n, hash_bytes_sha256(out.first(n))};
}

// A second thread hashing `content` as far as it has been produced, so that
// hashing and decompressing overlap instead of adding up.
class HashingAlongside {
public:
    // Throws std::system_error when no thread can be started.
    explicit HashingAlongside(std::span<const std::uint8_t> content) : content_(content), worker_([this] { run(); }) {}
    HashingAlongside(const HashingAlongside&) = delete;
    HashingAlongside& operator=(const HashingAlongside&) = delete;
    ~HashingAlongside() { stop(); }

    // The first `size` bytes of the content are written and may be hashed.
    void produced(std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            ready_ = size;
        }
        wake_.notify_one();
    }

    // The digest of the bytes produced so far; the thread is gone afterwards.
    std::string finish() {
        stop();
        return digest_.finish();
    }

private:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (worker_.joinable()) worker_.join();
    }

    void run() {
        std::size_t hashed = 0;
        for (;;) {
            std::size_t ready = 0;
            bool done = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ready_ > hashed || done_; });
                ready = ready_;
                done = done_;
            }
            if (ready > hashed) {
                digest_.update(content_.subspan(hashed, ready - hashed));
                hashed = ready;
            } else if (done) {
                return;
            }
        }
    }

    std::span<const std::uint8_t> content_;
    Sha256Stream digest_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t ready_ = 0;
    bool done_ = false;
    std::thread worker_;  // last: it starts running once everything above exists
};

// The same decompression straight into `out` (no window buffer of its own,
// and the window limit as high as streaming goes: the whole content is in
// memory anyway), fed a step at a time so that each stretch is hashed while
// the next one is produced.
std::optional<Produced> decompress_hashing_alongside(ZSTD_DCtx* context, std::span<const std::uint8_t> compressed,
                                                     std::span<std::uint8_t> out) {
    std::optional<HashingAlongside> hasher;
    try {
        hasher.emplace(out);
    } catch (const std::system_error&) {
        return decompress_then_hash(context, compressed, out);
    }
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX))) {
        hasher->finish();
        return decompress_then_hash(context, compressed, out);
    }

    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{compressed.data(), 0, 0};
    std::size_t frame_unfinished = 1;  // zstd's hint: 0 once the last frame is complete
    bool broken = false;
    while (input.pos < compressed.size()) {
        input.size = std::min(compressed.size(), input.pos + input_step_bytes);
        const std::size_t input_before = input.pos, output_before = output.pos;
        frame_unfinished = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(frame_unfinished) || (input.pos == input_before && output.pos == output_before)) {
            broken = true;
            break;
        }
        hasher->produced(output.pos);
    }
    std::string digest = hasher->finish();
    // Streaming refuses windows above 2 GiB, which the format allows and a
    // one-shot decompression into the whole content never needs.
    if (broken && ZSTD_isError(frame_unfinished) &&
        ZSTD_getErrorCode(frame_unfinished) == ZSTD_error_frameParameter_windowTooLarge) {
        ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
        return decompress_then_hash(context, compressed, out);
    }
    if (broken || frame_unfinished != 0) return std::nullopt;
    return Produced{output.pos, std::move(digest)};
}

// Decompresses and checks the member in the room `room_for(size)` gives; the
// content within that room, or none whatever went wrong.
template <class RoomFor>
std::optional<std::span<std::uint8_t>> decompress_checked(std::span<const std::uint8_t> compressed,
                                                          std::string_view name, std::uint64_t expected_size,
                                                          RoomFor&& room_for) {
    const auto room = content_room(compressed, expected_size);
    if (!room) return std::nullopt;
    std::span<std::uint8_t> out;
    try {
        out = room_for(*room);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    const DecompressionContext context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context) return std::nullopt;
    const auto produced = out.size() >= hash_alongside_bytes
                              ? decompress_hashing_alongside(context.get(), compressed, out)
                              : decompress_then_hash(context.get(), compressed, out);
    if (!produced || produced->size != expected_size || produced->sha256 != name) return std::nullopt;
    return out.first(produced->size);
}

std::unexpected<PatchError> damaged(std::string_view name) {
    return fail_message(fmt::format("file {} is damaged", name));
}

}  // namespace

Result<Bytes> decompress_member(std::span<const std::uint8_t> compressed, std::string_view name,
                                std::uint64_t expected_size) {
    Bytes content;
    const auto checked = decompress_checked(compressed, name, expected_size, [&content](std::size_t size) {
        content = platform::zeroed_buffer(size);
        return std::span(content);
    });
    if (!checked) return damaged(name);
    content.resize(checked->size());
    return content;
}

std::span<std::uint8_t> MemberScratch::room(std::size_t size) {
    if (bytes_.size() < size) {
        bytes_ = Bytes();  // the old room goes before the larger one is made
        bytes_ = platform::zeroed_buffer(size);
    }
    return std::span(bytes_).first(size);
}

Result<std::span<const std::uint8_t>> decompress_member(std::span<const std::uint8_t> compressed,
                                                        std::string_view name, std::uint64_t expected_size,
                                                        MemberScratch& scratch) {
    const auto checked = decompress_checked(compressed, name, expected_size,
                                            [&scratch](std::size_t size) { return scratch.room(size); });
    if (!checked) return damaged(name);
    return std::span<const std::uint8_t>(*checked);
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
