#include "launcher/update_job.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brondal-patch/apply_patch.hpp"
#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/verify.hpp"
#include "brondal-patch/work_folders.hpp"
#include "feed/checked_reads.hpp"
#include "feed/feed_loader.hpp"
#include "feed/pack_member.hpp"
#include "feed/records.hpp"
#include "feed/transfer.hpp"
#include "launcher/fetch_packs.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/rewrite_files.hpp"
#include "launcher/status_job.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// Every entry that brings content, once per manifest that names it; the fetch
// itself decides what is already cached.
std::vector<ExpectedFile> needed_files(std::span<const Patch> manifests) {
    std::vector<ExpectedFile> needed;
    for (const Patch& manifest : manifests)
        for (const FileEntry& entry : manifest.file)
            if (entry.kind != FileKind::Removed) needed.push_back(ExpectedFile{entry.path, entry.sha256, entry.bytes});
    return needed;
}

std::uint64_t entry_count(std::span<const Patch> manifests) {
    std::uint64_t total = 0;
    for (const Patch& manifest : manifests) total += manifest.file.size();
    return total;
}

// The names no write goes through. The update reads only the manifests it
// applies; the rest of the release is read only where a name a write could
// go through is taken by something it does not know: a file of the release,
// or a temporary a cut-off run left.
std::shared_ptr<TemporaryNames> release_names(const JobContext& context, const Feed& feed) {
    auto rest = [&context, &feed]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> paths;
        if (feed.base) {
            auto index = read_base_index(context, *feed.base);
            if (!index) return std::nullopt;
            for (const BaseFile& file : index->files) paths.push_back(file.path);
        }
        const Fetcher fetch = release_fetcher(context);
        for (const PatchRef& patch : feed.patches) {
            auto manifest = read_patch_manifest(patch, fetch);
            if (!manifest) return std::nullopt;
            for (const FileEntry& entry : manifest->file) paths.push_back(entry.path);
        }
        return paths;
    };
    auto names = std::make_shared<TemporaryNames>(context.install_folder, false, std::move(rest));
    if (feed.program)
        for (const BaseFile& file : feed.program->files) names->hold(file.path);
    return names;
}

// Applies the chain up to the latest version. A patch that does not apply is
// replaced by the repair job, which leaves no work folders and needs no check.
Result<void> patch_phase(const JobContext& context, const std::vector<const PatchRef*>& chain,
                         const std::shared_ptr<TemporaryNames>& names, const EventSink& sink) {
    const fs::path& folder = context.install_folder;
    const Fetcher fetch = release_fetcher(context);

    std::vector<Patch> manifests;
    manifests.reserve(chain.size());
    for (const PatchRef* patch : chain) {
        auto manifest = read_patch_manifest(*patch, fetch);
        if (!manifest) return fail(std::move(manifest.error()));
        manifests.push_back(std::move(*manifest));
    }

    std::vector<std::string_view> paths;
    for (const Patch& manifest : manifests)
        for (const FileEntry& entry : manifest.file) paths.push_back(entry.path);
    if (auto kept_apart = refuse_paths_into_work_folders(folder, paths); !kept_apart)
        return fail(std::move(kept_apart.error()));
    // Every name of the chain is held from its first patch on: a temporary
    // of an early patch's file, were that run cut off, must not stand where
    // a later patch adds a folder or a file.
    for (const std::string_view path : paths) names->hold(path);

    // The newest patch's pack first, so a member comes from the latest pack that holds it.
    std::vector<LoadedPack> packs;
    packs.reserve(chain.size());
    for (auto patch = chain.rbegin(); patch != chain.rend(); ++patch) {
        auto loaded = load_pack(context, (*patch)->pack);
        if (!loaded) return fail(std::move(loaded.error()));
        packs.push_back(std::move(*loaded));
    }

    if (auto fetched = fetch_packs(context, needed_files(manifests), packs, sink); !fetched)
        return fail(std::move(fetched.error()));

    sink(event::StageStarted{Stage::Apply});
    const std::uint64_t total = entry_count(manifests);
    std::uint64_t done = 0;
    for (const Patch& manifest : manifests) {
        if (auto applied = apply_patch(manifest, folder, context, names); !applied) {
            auto repaired = repair_job(context, sink);
            if (!repaired) return fail(repair_after_update_error(applied.error(), std::move(repaired.error())));
            return {};
        }
        done += manifest.file.size();
        sink(event::Progress{done, total});
    }

    sink(event::StageStarted{Stage::Verify});
    InstallPathResolver resolver(folder, context.install_access);
    auto differing = check_files(resolver, expected_file_map({}, manifests), sink);
    if (!differing) return fail(std::move(differing.error()));
    if (!differing->empty())
        return fail_message(fmt::format("{} files differ after the update ({} first); use Verify and repair",
                                        differing->size(), differing->front().path));
    remove_work_folders(folder);
    return {};
}

Result<void> program_phase(const JobContext& context, const ProgramRef& program,
                           const std::shared_ptr<TemporaryNames>& names, const EventSink& sink) {
    const fs::path& folder = context.install_folder;
    std::vector<std::string_view> paths;
    for (const BaseFile& file : program.files) paths.push_back(file.path);
    if (auto kept_apart = refuse_paths_into_work_folders(folder, paths); !kept_apart)
        return fail(std::move(kept_apart.error()));
    InstallPathResolver resolver(folder, context.install_access);
    resolver.temporaries = names;
    // No stage of its own: the check's progress follows whatever stage came last.
    auto differing = check_files(resolver, program_file_map(program.files), sink);
    if (!differing) return fail(std::move(differing.error()));
    if (differing->empty()) return {};

    auto pack = load_pack(context, program.pack);
    if (!pack) return fail(std::move(pack.error()));
    const std::vector<LoadedPack> packs{std::move(*pack)};
    if (auto fetched = fetch_packs(context, *differing, packs, sink); !fetched) return fail(std::move(fetched.error()));

    sink(event::StageStarted{Stage::Apply});
    if (auto rewritten = rewrite_differing_files(resolver, *differing, sink); !rewritten) return rewritten;
    remove_work_folders(folder);
    return {};
}

}  // namespace

Result<void> update_job(const JobContext& context, const EventSink& sink) {
    const fs::path& folder = context.install_folder;
    auto fresh = read_install_state(folder);
    if (!fresh) return fail(std::move(fresh.error()));
    if (*fresh) {
        auto repaired = repair_job(context, sink);
        if (!repaired) return fail(std::move(repaired.error()));
        return {};
    }

    auto feed = load_feed(context);
    if (!feed) return fail(std::move(feed.error()));
    auto installed = read_content_version(folder);
    if (!installed) return fail(std::move(installed.error()));
    auto chain = patch_chain(*feed, *installed);
    if (!chain) return fail(std::move(chain.error()));

    const auto names = release_names(context, *feed);
    if (!chain->empty())
        if (auto patched = patch_phase(context, *chain, names, sink); !patched) return fail(std::move(patched.error()));

    if (feed->program)
        if (auto renewed = program_phase(context, *feed->program, names, sink); !renewed) return renewed;
    // The install is now at the newest version with its program files right,
    // so any work folder still here is stale: left by a run cut off while it
    // tidied up, or by an earlier failed check. Nothing else would remove it.
    remove_work_folders(folder);
    return {};
}

PatchError repair_after_update_error(const PatchError& update_error, PatchError repair_error) {
    return PatchError::message(fmt::format("{}; the repair after it: {}", display_patch_error(update_error),
                                           display_patch_error(repair_error)));
}

}  // namespace mb
