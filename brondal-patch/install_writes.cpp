#include "brondal-patch/install_writes.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/install_memory.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;
using namespace install_memory;

// The components of `target` below the install folder; none when it does not
// lie below it.
std::optional<std::vector<std::string>> below_root(const fs::path& root, const fs::path& target) {
    auto root_end = root.end();
    // A final separator gives an empty last component that names no folder.
    if (root_end != root.begin() && std::prev(root_end)->empty()) --root_end;
    auto inner = target.begin();
    for (auto outer = root.begin(); outer != root_end; ++outer, ++inner) {
        if (inner == target.end() || *inner != *outer) return std::nullopt;
    }
    std::vector<std::string> parts;
    for (; inner != target.end(); ++inner) parts.push_back(inner->native());
    if (parts.empty()) return std::nullopt;
    return parts;
}

// What is remembered of the folder holding each of `parts`, without asking
// the system: null from where the memory stops.
std::vector<Folder*> remembered_chain(InstallPathResolver& resolver, const std::vector<std::string>& parts) {
    std::vector<Folder*> chain;
    chain.reserve(parts.size());
    InstallMemory* memory = ResolverAccess::memory(resolver);
    Folder* folder = memory && memory->root ? memory->root->inside.get() : nullptr;
    for (const std::string& part : parts) {
        chain.push_back(folder);
        if (!folder) continue;
        const auto entry = folder->entries.find(part);
        folder = entry == folder->entries.end() ? nullptr : entry->second.inside.get();
    }
    return chain;
}

// After a write that failed: the entry and its folder's names are asked of
// the system again.
void forget_entry(InstallPathResolver& resolver, const fs::path& target) {
    const auto parts = below_root(resolver.root, target);
    if (!parts) return;
    Folder* folder = remembered_chain(resolver, *parts).back();
    if (!folder) return;
    folder->entries.erase(parts->back());
    folder->names.reset();
}

// Removes the folder at `folder` when it holds nothing but folders that do
// the same; never follows a link. Whether it went.
bool remove_empty_tree(const fs::path& folder) {
    auto names = platform::list_folder_utf8(folder);
    if (!names) return false;
    for (const std::string& name : *names) {
        std::error_code ec;
        if (fs::symlink_status(folder / name, ec).type() != fs::file_type::directory || ec) return false;
        if (!remove_empty_tree(folder / name)) return false;
    }
    return platform::remove_empty_folder(folder).has_value();
}

// `temporary`: the name the write goes through.
Result<bool> prepare_file_in_memory(InstallPathResolver& resolver, const fs::path& target, const fs::path& temporary) {
    const fs::path parent = target.parent_path();
    const auto parts = below_root(resolver.root, target);
    if (!parts) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(io_error_at(parent, ec));
        return false;
    }
    InstallMemory* remembered = ResolverAccess::memory(resolver);
    Place at = root_place(resolver);
    if (at.kind != Kind::Folder) {
        std::error_code ec;
        const bool made = fs::create_directories(resolver.root, ec);
        if (ec) return fail(io_error_at(parent, ec));
        if (InstallMemory* memory = ResolverAccess::memory(resolver)) {
            set_kind(*memory->root, Kind::Folder);
            if (made) enter_made(*memory->root);
        }
        at = root_place(resolver);
    }
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string& name = (*parts)[i];
        if (name == ".") continue;
        Place next = step(remembered, at, name);
        if (next.kind != Kind::Folder) {
            std::error_code ec;
            // Succeeds without making anything where a folder already stands.
            const bool made = fs::create_directory(next.path, ec);
            if (ec) return fail(io_error_at(parent, ec));
            next.kind = Kind::Folder;
            if (remembered) {
                next.memory = note_folder(*at.memory, name, made);
                // Found standing there after all (a link that led nowhere
                // until the job made its folder): it may be one known by
                // another path.
                if (!made)
                    if (const auto attributes = platform::attributes_following_links(next.path))
                        note_identity(*remembered, *attributes);
            }
        }
        at = std::move(next);
    }
    const std::string& name = parts->back();
    const Place file = step(remembered, at, name);
    const bool clear = file.kind == Kind::Absent || file.kind == Kind::File;
    if (!remembered) return clear;
    // The file may not be there before the job looks into this folder again,
    // so its listing, if ever needed, is read now. Unreadable, it fails the
    // next lookup as it would without the memory.
    Folder& folder = *at.memory;
    if (!folder.names) {
        if (auto names = read_names(resolver, at.path)) folder.names = std::move(*names);
    }
    // Beside a twin, a write may move the name in the listing (a rename does
    // on some file systems), so it is read again once the write is done.
    InstallMemory::Spellings* twins = nullptr;
    if (folder.names) {
        const auto found = folder.names->find(lower_ascii(name));
        if (found != folder.names->end() &&
            std::ranges::any_of(found->second.names, [&](const std::string& other) { return other != name; }))
            twins = &found->second;
    }
    // A folder (or anything else but a file) at the temporary's name fails
    // the write: that is found out in order too, before later files' folders
    // are made.
    const std::string sibling = temporary.filename().native();
    bool sibling_in_the_way = false;
    if (folder.names) {
        const auto found = folder.names->find(lower_ascii(sibling));
        if (found != folder.names->end() && std::ranges::find(found->second.names, sibling) != found->second.names.end()) {
            const Kind kind = step(remembered, at, sibling).kind;
            sibling_in_the_way = kind != Kind::Absent && kind != Kind::File;
        }
    }
    if (!clear || twins || sibling_in_the_way) {
        folder.entries.erase(name);
        if (twins) twins->stale = true;
        return false;
    }
    note_file(folder, name);
    // Written and renamed away, or removed when the write fails.
    note_gone(folder, sibling);
    return true;
}

}  // namespace

fs::path temporary_for(const InstallPathResolver& resolver, const fs::path& target) {
    return resolver.temporaries ? resolver.temporaries->temporary_for(target) : temporary_sibling(target);
}

Result<PreparedFile> prepare_file(InstallPathResolver& resolver, const fs::path& target) {
    PreparedFile prepared{false, temporary_for(resolver, target)};
    auto counted = prepare_file_in_memory(resolver, target, prepared.temporary);
    ResolverAccess::settle(resolver);
    if (!counted) return fail(std::move(counted.error()));
    // Without the memory, nothing the job will look at again is counted.
    prepared.counted = *counted && resolver.access() != InstallAccess::Plain;
    return prepared;
}

Result<void> write_install_file(InstallPathResolver& resolver, const fs::path& target,
                                std::span<const std::uint8_t> bytes) {
    auto prepared = prepare_file(resolver, target);
    if (!prepared) return fail(std::move(prepared.error()));
    auto written = write_replace_via(target, prepared->temporary, bytes);
    if (!written && prepared->counted) forget_entry(resolver, target);
    return written;
}

void clear_empty_folders_at(InstallPathResolver& resolver, const fs::path& target) {
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::directory || ec) return;
    if (!remove_empty_tree(target)) {
        // Only some of the folders inside went: asked of the system again.
        forget_entry(resolver, target);
        return;
    }
    const auto parts = below_root(resolver.root, target);
    if (!parts) return;
    if (Folder* folder = remembered_chain(resolver, *parts).back()) note_folder_gone(*folder, parts->back());
}

Result<void> remove_install_file(InstallPathResolver& resolver, const fs::path& target) {
    if (auto removed = platform::remove_file(target); !removed)
        return fail(io_error_at(target, IoCause::from_error_code(removed.error())));
    const auto parts = below_root(resolver.root, target);
    if (!parts) return {};
    const std::vector<Folder*> chain = remembered_chain(resolver, *parts);
    if (chain.back()) note_gone(*chain.back(), parts->back());
    // The folders it leaves empty, innermost first; the install folder stays.
    std::vector<fs::path> folders;
    fs::path folder = resolver.root;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) folders.push_back(folder /= (*parts)[i]);
    for (std::size_t i = folders.size(); i-- > 0;) {
        if ((*parts)[i] == ".") continue;
        if (!platform::remove_empty_folder(folders[i])) break;
        if (chain[i]) note_folder_gone(*chain[i], (*parts)[i]);
    }
    return {};
}

}  // namespace mb
