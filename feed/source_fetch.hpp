#pragma once
// Every read from the release source: a whole file or one byte range of it,
// from a folder or a web server, with the bytes reported as they arrive.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "error/patch_error.hpp"
#include "feed/bytes.hpp"
#include "feed/manifest.hpp"
#include "feed/transfer.hpp"

namespace mb {

// Receives the number of bytes just received. It runs on the fetching thread
// between two reads, so pausing and pacing work by sleeping in it; it cannot
// stop the transfer. A retried web read reports its bytes again.
using ProgressFn = std::function<void(std::uint64_t)>;

// The web reader's fixed limits.
inline constexpr int fetch_attempts = 3;
inline constexpr std::size_t fetch_piece_bytes = 64 * 1024;
inline constexpr std::uint64_t fetch_body_allowance = std::uint64_t{1} << 30;

// `name` is relative, '/' between folder levels, and is not inspected here.
// Folder failures are Io with the joined path; web failures "<url>: <cause>".
Result<Bytes> source_fetch(const ReleaseSource& source, std::string_view name, const std::optional<Slice>& slice,
                           const ProgressFn& progress);

// The whole file from the context's source, without progress.
Result<Bytes> fetch_without_progress(const JobContext& context, std::string_view name);

}  // namespace mb
