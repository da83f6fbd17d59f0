#include "feed/checked_reads.hpp"

#include <fmt/format.h>

#include "feed/sha256.hpp"
#include "feed/source_fetch.hpp"

namespace mb {

Fetcher release_fetcher(const JobContext& context) {
    return [&context](std::string_view name) { return fetch_without_progress(context, name); };
}

Result<Patch> read_patch_manifest(const PatchRef& patch_ref, const Fetcher& fetch) {
    const std::string& name = patch_ref.manifest;
    auto bytes = fetch(name);
    if (!bytes) return fail(std::move(bytes.error()));
    if (hash_bytes_sha256(*bytes) != patch_ref.sha256)
        return fail_message(fmt::format("{}: downloaded manifest differs from the feed", name));

    auto patch = parse_patch_manifest(as_text(*bytes));
    if (!patch) return fail(PatchError::wrapped(name, patch.error().text()));
    if (patch->id != patch_ref.id || patch->version != patch_ref.version || patch->base != patch_ref.base)
        return fail_message(fmt::format("{} is not the patch the feed names", name));
    return std::move(*patch);
}

Result<PackTable> read_pack_table(const PackRef& pack, const Fetcher& fetch) {
    const std::string& name = pack.table;
    auto bytes = fetch(name);
    if (!bytes) return fail(std::move(bytes.error()));
    if (hash_bytes_sha256(*bytes) != pack.table_sha256)
        return fail_message(fmt::format("{}: downloaded table differs from the feed", name));

    auto table = parse_pack_table(as_text(*bytes));
    if (!table) return fail(PatchError::wrapped(name, table.error().text()));
    return std::move(*table);
}

Result<Bytes> check_pack_download(const PackRef& pack, const JobContext& context) {
    auto bytes = source_fetch(context.release_source, pack.path, std::nullopt, {});
    if (!bytes) return fail(std::move(bytes.error()));
    if (hash_bytes_sha256(*bytes) != pack.sha256)
        return fail_message(fmt::format("{}: downloaded pack differs from the feed", pack.path));
    return bytes;
}

}  // namespace mb
