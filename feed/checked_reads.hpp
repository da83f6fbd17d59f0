#pragma once
// Manifests, pack tables and whole packs, each compared with the digest the
// feed gives before a byte of it is used.

#include <functional>
#include <string_view>

#include "error/patch_error.hpp"
#include "feed/bytes.hpp"
#include "feed/manifest.hpp"
#include "feed/records.hpp"
#include "feed/transfer.hpp"

namespace mb {

// Fetches one whole file of the release source by name.
using Fetcher = std::function<Result<Bytes>(std::string_view name)>;

// fetch_without_progress bound to `context`, which must outlive the result.
Fetcher release_fetcher(const JobContext& context);

Result<Patch> read_patch_manifest(const PatchRef& patch_ref, const Fetcher& fetch);
Result<PackTable> read_pack_table(const PackRef& pack, const Fetcher& fetch);
// The whole pack; only its digest decides, not PackRef.bytes.
Result<Bytes> check_pack_download(const PackRef& pack, const JobContext& context);

}  // namespace mb
