/*
 * Repairs an install by loading the feed, fetching the base index and checking it against the
 * feed's digest, reading every patch manifest and loading every pack, then building the map of
 * files the newest release expects. Checking the install against that map gives the differing
 * entries. Their members are fetched, then each entry is rewritten or removed through one path
 * resolver that the whole job shares. Only after every rewrite succeeds is content-version.txt
 * replaced and the work folders deleted, so a run that fails earlier returns before the version
 * file is touched.
 */
#include "launcher/repair_job.hpp"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/install_writes.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "brondal-patch/verify.hpp"
#include "brondal-patch/work_folders.hpp"
#include "feed/bytes.hpp"
#include "feed/checked_reads.hpp"
#include "feed/feed_loader.hpp"
#include "feed/pack_member.hpp"
#include "feed/records.hpp"
#include "feed/sha256.hpp"
#include "feed/source_fetch.hpp"
#include "feed/transfer.hpp"
#include "launcher/fetch_packs.hpp"
#include "launcher/leftover_temporaries.hpp"
#include "launcher/rewrite_files.hpp"
#include "launcher/status_job.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

}  // namespace

Result<BaseIndex> read_base_index(const JobContext& context, const BaseRef& base) {
    // The progress callback ignores byte counts, and the digest is checked only once the whole
    // index is in memory.
    auto bytes = source_fetch(context.release_source, base.index, std::nullopt, [](std::uint64_t) {});
    if (!bytes) return fail(std::move(bytes.error()));
    // A mismatch stops the job before parsing, so an altered or truncated index never shapes the
    // expected map.
    if (hash_bytes_sha256(*bytes) != base.sha256)
        return fail_message(fmt::format("{}: downloaded index differs from the feed", base.index));
    auto index = parse_base_index(as_text(*bytes));
    if (!index) return fail(PatchError::wrapped(base.index, index.error().text()));
    return std::move(*index);
}

namespace {

// Program pack first, then the patches' packs newest first, the base's last:
// a member is taken from the first pack that holds it.
std::vector<const PackRef*> repair_pack_order(const Feed& feed, const BaseRef& base) {
    std::vector<const PackRef*> order;
    if (feed.program) order.push_back(&feed.program->pack);
    // With patches listed A, B, C, the order becomes program, C, B, A, base.
    for (auto patch = feed.patches.rbegin(); patch != feed.patches.rend(); ++patch) order.push_back(&patch->pack);
    order.push_back(&base.pack);
    return order;
}

}  // namespace

Result<std::uint64_t> repair_job(const JobContext& context, const EventSink& sink) {
    const fs::path& folder = context.install_folder;
    auto feed = load_feed(context);
    if (!feed) return fail(std::move(feed.error()));
    // Repair rebuilds from the base index, so a feed without a base cannot be repaired.
    if (!feed->base) return fail_message("the feed has no base install");
    const BaseRef& base = *feed->base;

    auto index = read_base_index(context, base);
    if (!index) return fail(std::move(index.error()));
    // Every index path is checked before anything is fetched or written, so one bad path fails the
    // whole job up front.
    for (const BaseFile& file : index->files)
        if (auto checked = normalize_relative_path(file.path); !checked) return fail(std::move(checked.error()));

    const Fetcher fetch = release_fetcher(context);
    std::vector<Patch> manifests;
    manifests.reserve(feed->patches.size());
    for (const PatchRef& patch : feed->patches) {
        auto manifest = read_patch_manifest(patch, fetch);
        if (!manifest) return fail(std::move(manifest.error()));
        manifests.push_back(std::move(*manifest));
    }

    std::vector<LoadedPack> packs;
    // Packs are loaded in repair_pack_order, and fetch_packs later receives them in that order.
    for (const PackRef* pack : repair_pack_order(*feed, base)) {
        auto loaded = load_pack(context, *pack);
        if (!loaded) return fail(std::move(loaded.error()));
        packs.push_back(std::move(*loaded));
    }

    ExpectedFileMap expected = expected_file_map(index->files, manifests);
    // insert_or_assign replaces what is already there, so a program file overrides any base or
    // patch entry with the same key.
    if (feed->program)
        for (auto& [key, file] : program_file_map(feed->program->files)) expected.insert_or_assign(key, std::move(file));

    std::vector<std::string_view> paths;
    paths.reserve(expected.size());
    for (const auto& [key, file] : expected) paths.push_back(file.path);
    // A release with paths inside the job's own work folders is refused, because
    // remove_work_folders deletes those folders at the end.
    if (auto kept_apart = refuse_paths_into_work_folders(folder, paths); !kept_apart)
        return fail(std::move(kept_apart.error()));

    // One view of the install for the whole job: each folder is looked for
    // and listed once, and the view follows what the job makes and removes.
    InstallPathResolver resolver(folder, context.install_access);
    auto names = std::make_shared<TemporaryNames>(folder, true);
    for (const auto& [key, file] : expected) names->hold(file.path);
    resolver.temporaries = std::move(names);
    sink(event::StageStarted{Stage::Verify});
    auto differing = check_files(resolver, expected, sink);
    if (!differing) return fail(std::move(differing.error()));
    // Members are fetched before the Apply stage starts, because rewrite_differing_files needs
    // every member of an entry with a digest to be in the patch cache.
    if (auto fetched = fetch_packs(context, *differing, packs, sink); !fetched) return fail(std::move(fetched.error()));
    sink(event::StageStarted{Stage::Apply});

    // The id of the last manifest names the content; with no patches the text is "base".
    const std::string patch_id = manifests.empty() ? std::string("base") : manifests.back().id;
    // Before anything is written: a temporary a cut-off run left may stand
    // where the release now wants a file or a folder, or keep a folder that
    // must become a file from being pruned.
    remove_leftover_temporaries(resolver, expected);
    if (auto rewritten = rewrite_differing_files(resolver, *differing, sink); !rewritten)
        return fail(std::move(rewritten.error()));
    // Two lines, each ending in CRLF: the displayed latest version, then patch_id.
    const std::string version_text = fmt::format("{}\r\n{}\r\n", display_content_version(feed->latest), patch_id);
    const fs::path version_file = folder / "content-version.txt";
    if (auto written = write_replace_via(version_file, temporary_for(resolver, version_file), as_bytes(version_text));
        !written)
        return fail(std::move(written.error()));
    // The work folders go only after the version file is written.
    remove_work_folders(folder);
    // The count includes removed entries as well as rewritten ones.
    return differing->size();
}

void remove_work_folders(const fs::path& install_folder) {
    // The error_code overload keeps remove_all from throwing, and its value is never read.
    std::error_code ignored;
    fs::remove_all(install_folder / "patch-cache", ignored);
    fs::remove_all(install_folder / "patch-backup", ignored);
}

}  // namespace mb
