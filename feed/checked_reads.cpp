/*
 * Reads release files through a Fetcher and refuses any whose SHA-256 differs from the digest in
 * the feed record, before anything parses them. Manifests are then parsed and must match the
 * PatchRef's id, version and base. Pack tables are only parsed, and packs are returned as checked
 * bytes. Parse errors are wrapped with the file's name.
 */
#include "feed/checked_reads.hpp"

#include <fmt/format.h>

#include "feed/sha256.hpp"
#include "feed/source_fetch.hpp"

namespace mb {

Fetcher release_fetcher(const JobContext& context) {
    return [&context](std::string_view name) { return fetch_without_progress(context, name); };
}

namespace {

// The whole file, refused before a byte of it is used unless it has the
// digest the feed gives. `what` names the kind of file in the refusal.
Result<Bytes> fetch_matching(const Fetcher& fetch, const std::string& name, const std::string& sha256,
                             std::string_view what) {
    auto bytes = fetch(name);
    if (!bytes) return fail(std::move(bytes.error()));
    // Compared as strings, exactly, so the feed must write its digest in the same form
    // hash_bytes_sha256 returns.
    if (hash_bytes_sha256(*bytes) != sha256)
        return fail_message(fmt::format("{}: downloaded {} differs from the feed", name, what));
    return bytes;
}

}  // namespace

Result<Patch> read_patch_manifest(const PatchRef& patch_ref, const Fetcher& fetch) {
    const std::string& name = patch_ref.manifest;
    auto bytes = fetch_matching(fetch, name, patch_ref.sha256, "manifest");
    if (!bytes) return fail(std::move(bytes.error()));

    auto patch = parse_patch_manifest(as_text(*bytes));
    if (!patch) return fail(PatchError::wrapped(name, patch.error().text()));
    // A manifest whose digest matches but whose id, version or base differ from the reference is
    // still refused.
    if (patch->id != patch_ref.id || patch->version != patch_ref.version || patch->base != patch_ref.base)
        return fail_message(fmt::format("{} is not the patch the feed names", name));
    return std::move(*patch);
}

Result<PackTable> read_pack_table(const PackRef& pack, const Fetcher& fetch) {
    auto bytes = fetch_matching(fetch, pack.table, pack.table_sha256, "table");
    if (!bytes) return fail(std::move(bytes.error()));

    auto table = parse_pack_table(as_text(*bytes));
    if (!table) return fail(PatchError::wrapped(pack.table, table.error().text()));
    return std::move(*table);
}

Result<Bytes> check_pack_download(const PackRef& pack, const JobContext& context) {
    // Uses pack.path and pack.sha256; the table's name and digest play no part.
    return fetch_matching(release_fetcher(context), pack.path, pack.sha256, "pack");
}

}  // namespace mb
