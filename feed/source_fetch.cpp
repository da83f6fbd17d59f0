#include "feed/source_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "feed/url_display.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace mb {

namespace {

// One separator between folder and name, whatever the name holds.
std::filesystem::path join_to_folder(const std::filesystem::path& folder, std::string_view name) {
    const std::string& base = folder.native();
    if (base.empty()) return std::filesystem::path(name);
    std::string joined = base;
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    return std::filesystem::path(std::move(joined));
}


IoCause io_cause(const std::error_code& error) {
    if (error == platform::unexpected_end_of_file()) return IoCause::custom("failed to fill whole buffer");
    if (error.category() == std::system_category()) return IoCause::from_errno(error.value());
    return IoCause::custom(error.message());
}

std::unexpected<PatchError> io_failure(const std::filesystem::path& path, const std::error_code& error) {
    return fail(io_error_at(path, io_cause(error)));
}

std::unexpected<PatchError> out_of_memory(const std::filesystem::path& path) {
    return fail(io_error_at(path, IoCause::from_errno(ENOMEM)));
}

Result<Bytes> read_whole(const std::filesystem::path& path) {
    Bytes bytes;
    auto size = platform::read_file_into(path, bytes, platform::Accepting::FifosToo);
    if (!size) return io_failure(path, size.error());
    bytes.resize(*size);
    return bytes;
}

Result<Bytes> read_range(const std::filesystem::path& path, const Slice& slice) {
    auto file = platform::ReadOnlyFile::open(path, platform::ReadPattern::Random, platform::Accepting::FifosToo);
    if (!file) return io_failure(path, file.error());
    Bytes bytes;
    try {
        if (slice.len > bytes.max_size()) return out_of_memory(path);
        bytes = platform::zeroed_buffer(static_cast<std::size_t>(slice.len));
    } catch (const std::bad_alloc&) {
        return out_of_memory(path);
    }
    if (auto read = file->read_exact_at(slice.at, bytes); !read) return io_failure(path, read.error());
    return bytes;
}

Result<Bytes> fetch_from_folder(const location::Folder& folder, std::string_view name,
                                const std::optional<Slice>& slice, const ProgressFn& progress) {
    const auto path = join_to_folder(folder.path, name);
    auto bytes = slice ? read_range(path, *slice) : read_whole(path);
    if (bytes && progress) progress(bytes->size());
    return bytes;
}

// How far the faulting-in of a download's block runs ahead of the bytes
// received: enough to keep out of the body's way, little enough that a server
// announcing a large body and then stalling costs no more memory than that.
constexpr std::size_t fault_ahead_lead_bytes = 64 << 20;

// Collects one attempt's body in pieces of at most 64 KiB, reporting each.
class BodyCollector final : public HttpResponseReader {
public:
    BodyCollector(bool ranged, const ProgressFn& progress) : ranged_(ranged), progress_(progress) {}

    bool on_response(long status, std::optional<std::uint64_t> content_length) override {
        if (ranged_ && status != 206) return false;
        // Reserving the announced length keeps a large body from being copied
        // while it grows; a body that turns out longer grows as usual.
        if (content_length) reserve_up_to(std::min(*content_length, fetch_body_allowance));
        return true;
    }

    bool on_body(std::span<const std::uint8_t> piece) override {
        while (!piece.empty()) {
            const auto room = fetch_body_allowance - body_.size();
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({piece.size(), fetch_piece_bytes, room}));
            if (body_.size() + n > body_.capacity()) {
                fault_ahead_.reset();  // it works on the block about to be given up
                body_.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(std::max(body_.capacity() * 2, body_.size() + n), fetch_body_allowance)));
            }
            body_.insert(body_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            if (fault_ahead_) fault_ahead_->written(body_.size());
            if (progress_) progress_(n);
            piece = piece.subspan(n);
            if (body_.size() == fetch_body_allowance) return false;
        }
        return true;
    }

    Bytes take() {
        fault_ahead_.reset();
        return std::move(body_);
    }

private:
    void reserve_up_to(std::uint64_t size) {
        fault_ahead_.reset();  // never left working on a block that reserve gives up
        try {
            body_.reserve(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            // An announced length we cannot hold up front; the body may still fit.
            return;
        }
        if (body_.capacity() >= platform::large_page_worthy_bytes) {
            platform::prefer_large_pages(body_.data(), body_.capacity());
            fault_ahead_.emplace(body_.data(), body_.capacity(), fault_ahead_lead_bytes);
        }
    }

    bool ranged_;
    const ProgressFn& progress_;
    Bytes body_;
    // Declared after the body it works on, so that it stops before the body goes.
    std::optional<platform::PageFaultAhead> fault_ahead_;
};

Result<Bytes> fetch_from_web(const location::Https& web, std::string_view name, const std::optional<Slice>& slice,
                             const ProgressFn& progress) {
    const std::string url = web.base_url + std::string(name);
    std::optional<std::string> range;
    if (slice) range = fmt::format("bytes={}-{}", slice->at, slice->at + slice->len - 1);

    // Errors show the URL without its password; the request uses it whole.
    auto failure_of = [&](std::string_view cause) { return fail(PatchError::wrapped(url_for_display(url), cause)); };
    std::string cause;
    for (int attempt = 1; attempt <= fetch_attempts; ++attempt) {
        BodyCollector collector(slice.has_value(), progress);
        auto got = web.agent.get(url, range, collector);
        if (got) return collector.take();

        const HttpFailure& failure = got.error();
        if (failure.kind == HttpFailure::Kind::Declined) return failure_of("the server ignored the byte range");
        if (failure.kind == HttpFailure::Kind::Status && failure.status >= 400 && failure.status <= 499)
            return failure_of(failure.text);
        // A request that could not even be prepared says nothing about the
        // server; the last transfer's own failure is the better account.
        if (failure.kind != HttpFailure::Kind::Setup || cause.empty()) cause = failure.text;
        if (attempt < fetch_attempts) std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
    }
    return failure_of(cause);
}

}  // namespace

Result<Bytes> source_fetch(const ReleaseSource& source, std::string_view name, const std::optional<Slice>& slice,
                           const ProgressFn& progress) {
    return std::visit(
        [&](const auto& where) -> Result<Bytes> {
            using Where = std::decay_t<decltype(where)>;
            if constexpr (std::is_same_v<Where, location::Folder>)
                return fetch_from_folder(where, name, slice, progress);
            else
                return fetch_from_web(where, name, slice, progress);
        },
        source.location);
}

Result<Bytes> fetch_without_progress(const JobContext& context, std::string_view name) {
    return source_fetch(context.release_source, name, std::nullopt, {});
}

}  // namespace mb
