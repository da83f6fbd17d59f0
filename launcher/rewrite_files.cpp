#include "launcher/rewrite_files.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brondal-patch/apply_patch.hpp"
#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// The resolver lists each folder once, so folders and files made after that
// would only be found in the spelling they were made in, and a later path that
// spells them otherwise would make a twin beside them. Entering them into the
// listings read so far keeps them found in any letter case.
void remember_written(InstallPathResolver& resolver, const fs::path& target) {
    fs::path folder = resolver.root;
    for (const fs::path& part : target.lexically_relative(resolver.root)) {
        fs::path child = folder / part;
        if (const auto listing = resolver.listings.find(folder.native()); listing != resolver.listings.end())
            listing->second.try_emplace(expected_file_key(part.native()), child);
        folder = std::move(child);
    }
}

// The content's digest is not taken again here: cache_lookup has already
// hashed it against this very digest and returns nothing that differs.
Result<void> write_entry(const fs::path& install_folder, const fs::path& target, const ExpectedFile& entry,
                         CacheScratch& scratch) {
    auto content = cache_lookup(install_folder, *entry.sha256, entry.bytes, scratch);
    if (!content) return fail(std::move(content.error()));
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(io_error_at(parent, IoCause::from_error_code(ec)));
    }
    return write_replace_via_temp(target, *content);
}

Result<void> remove_entry(const fs::path& install_folder, const fs::path& target) {
    // Gone since verification looked: nothing left to do.
    if (!platform::attributes_following_links(target)) return {};
    std::error_code ec;
    if (!fs::remove(target, ec) && ec) return fail(io_error_at(target, IoCause::from_error_code(ec)));
    prune_empty_dirs(install_folder, target);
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

Result<void> rewrite_differing_files(const fs::path& install_folder, std::span<const ExpectedFile> differing,
                                     const EventSink& sink) {
    std::vector<const ExpectedFile*> order;
    order.reserve(differing.size());
    for (const ExpectedFile& entry : differing)
        if (!marks_existing_install(entry)) order.push_back(&entry);
    for (const ExpectedFile& entry : differing)
        if (marks_existing_install(entry)) order.push_back(&entry);

    InstallPathResolver resolver(install_folder);
    CacheScratch scratch;
    const std::uint64_t n = order.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        sink(event::Progress{i, n});
        const ExpectedFile& entry = *order[i];
        auto target = resolve_or_join(resolver, entry.path);
        if (!target) return fail(std::move(target.error()));
        if (entry.sha256) {
            if (auto written = write_entry(install_folder, *target, entry, scratch); !written) return written;
            remember_written(resolver, *target);
        } else if (auto removed = remove_entry(install_folder, *target); !removed) {
            return removed;
        }
    }
    sink(event::Progress{n, n});
    return {};
}

void remove_leftover_temporaries(const fs::path& install_folder, const ExpectedFileMap& expected) {
    // The release's names, lowered, by folder: each folder is found and listed
    // once, and only the siblings its listing shows are removed.
    struct Folder {
        std::string written;  // the folder's path as the first entry in it spells it
        std::unordered_set<std::string> names;
    };
    std::unordered_map<std::string, Folder> folders;
    for (const auto& [key, entry] : expected) {
        auto normal = normalize_relative_path(entry.path);
        if (!normal) continue;
        const auto slash = normal->rfind('/');
        const std::string written = slash == std::string::npos ? std::string() : normal->substr(0, slash);
        Folder& folder = folders.try_emplace(expected_file_key(written), Folder{written, {}}).first->second;
        folder.names.insert(expected_file_key(std::string_view(*normal).substr(slash + 1)));
    }

    constexpr std::string_view suffix = ".patch-tmp";
    InstallPathResolver resolver(install_folder);
    for (const auto& [key, folder] : folders) {
        auto path = folder.written.empty() ? Result<fs::path>(install_folder) : resolve_or_join(resolver, folder.written);
        if (!path) continue;
        auto listing = platform::list_folder_utf8(*path);
        if (!listing) continue;
        for (const std::string& name : *listing) {
            if (!name.ends_with(suffix)) continue;
            const std::string lowered = expected_file_key(name);
            // A name the release itself holds is a file of the game, whatever it is called.
            if (folder.names.contains(lowered)) continue;
            if (!folder.names.contains(lowered.substr(0, lowered.size() - suffix.size()))) continue;
            const fs::path temporary = *path / name;
            if (platform::remove_file(temporary)) prune_empty_dirs(install_folder, temporary);
        }
    }
}

}  // namespace mb
