#include "launcher/rewrite_files.hpp"

#include <system_error>
#include <vector>

#include "brondal-patch/apply_patch.hpp"
#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// The content's digest is not taken again here: cache_lookup has already
// hashed it against this very digest and returns nothing that differs.
Result<void> write_content(const fs::path& install_folder, const fs::path& target, const ExpectedFile& entry,
                           CacheScratch& scratch) {
    auto content = cache_lookup(install_folder, *entry.sha256, entry.bytes, scratch);
    if (!content) return fail(std::move(content.error()));
    return write_replace_via_temp(target, *content);
}

// Removes `target` and the folders that leaves empty, and has the resolver
// forget them.
void remove_and_prune(InstallPathResolver& resolver, const fs::path& target) {
    forget_removed(resolver, target);
    if (const auto pruned = prune_empty_dirs(resolver.root, target)) forget_removed(resolver, *pruned);
}

Result<void> remove_entry(InstallPathResolver& resolver, const fs::path& target) {
    // Gone since verification looked: nothing left to do.
    if (!platform::attributes_following_links(target)) return {};
    std::error_code ec;
    if (!fs::remove(target, ec) && ec) return fail(io_error_at(target, IoCause::from_error_code(ec)));
    remove_and_prune(resolver, target);
    return {};
}

// An install with "q7.wdf" no longer counts as fresh, so that file is written
// last: a run cut off before the rest is in place leaves the install fresh,
// and the next update installs it whole again instead of patching over the
// gaps.
bool marks_existing_install(const ExpectedFile& entry) {
    auto normal = normalize_relative_path(entry.path);
    return normal && normal->size() == 6 && expected_file_key(*normal) == "q7.wdf";
}

}  // namespace

Result<void> rewrite_differing_files(InstallPathResolver& resolver, std::span<const ExpectedFile> differing,
                                     const EventSink& sink) {
    std::vector<const ExpectedFile*> order;
    order.reserve(differing.size());
    for (const ExpectedFile& entry : differing)
        if (!marks_existing_install(entry)) order.push_back(&entry);
    for (const ExpectedFile& entry : differing)
        if (marks_existing_install(entry)) order.push_back(&entry);

    CacheScratch scratch;
    const std::uint64_t n = order.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        sink(event::Progress{i, n});
        const ExpectedFile& entry = *order[i];
        auto target = resolve_or_join(resolver, entry.path);
        if (!target) return fail(std::move(target.error()));
        if (!entry.sha256) {
            if (auto removed = remove_entry(resolver, *target); !removed) return removed;
            continue;
        }
        if (auto made = create_parent_folders(resolver, *target); !made) return made;
        if (auto written = write_content(resolver.root, *target, entry, scratch); !written) return written;
        remember_created(resolver, *target);
    }
    sink(event::Progress{n, n});
    return {};
}

void remove_leftover_temporaries(InstallPathResolver& resolver, const ExpectedFileMap& expected) {
    for (const auto& [key, entry] : expected) {
        auto target = resolve_or_join(resolver, entry.path);
        if (!target) continue;
        fs::path temporary = *target;
        temporary += ".patch-tmp";
        std::error_code ec;
        if (fs::remove(temporary, ec)) remove_and_prune(resolver, temporary);
    }
}

}  // namespace mb
