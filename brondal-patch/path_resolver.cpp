#include "brondal-patch/path_resolver.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "brondal-data/seeded_hash.hpp"
#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/patch_backup.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace mb {

// What a remembering resolver knows of the install: a tree that follows the
// folders as far as the job went down them. Each fact came from the system or
// from a change the job made through the resolver, so none is stale.
struct InstallMemory {
    enum class Kind : std::uint8_t { Absent, File, Folder, Other, Surrogate };
    struct Folder;
    struct Entry {
        Kind kind = Kind::Absent;
        std::unique_ptr<Folder> inside;  // what is known below it; set exactly when a folder
    };
    // The spellings in one folder of one name with A to Z lowered. Of two
    // that differ only in letter case, the one the folder's listing yields
    // later is further back, and a lookup gives the last.
    struct Spellings {
        std::vector<std::string> names;
        // Twins were changed: where the system lists them now is its own to
        // say, so the next lookup reads them again.
        bool stale = false;
    };
    using Names = std::unordered_map<std::string, Spellings, SeededHash, std::equal_to<>>;
    struct Folder {
        // What each name asked about, or changed, is: keyed by its exact spelling.
        std::unordered_map<std::string, Entry, SeededHash, std::equal_to<>> entries;
        // Every name the folder holds, once it was listed or the job made it.
        std::optional<Names> names;
        bool made = false;
    };
    std::optional<Entry> root;
    // Device and inode of every folder asked about. One reached by a second
    // path (a folder link inside the install) is `aliased`: what the job does
    // through one path the memory of the other would not show, so from the
    // end of that step on the resolver asks the system every time.
    std::set<std::pair<std::uint64_t, std::uint64_t>> folders_seen;
    bool aliased = false;
};

struct ResolverAccess {
    static InstallMemory* memory(InstallPathResolver& resolver) { return resolver.memory_.get(); }
    static const InstallMemory* memory(const InstallPathResolver& resolver) { return resolver.memory_.get(); }
    static void count_listing(InstallPathResolver& resolver) { ++resolver.listings_read_; }
    // Drops the memory once it no longer tells what the system would.
    static void settle(InstallPathResolver& resolver) {
        if (!resolver.memory_ || !resolver.memory_->aliased) return;
        resolver.memory_.reset();
        resolver.access_ = InstallAccess::Plain;
    }
};

InstallPathResolver::InstallPathResolver(std::filesystem::path install_root, InstallAccess access)
    : root(std::move(install_root)),
      access_(access),
      memory_(access == InstallAccess::Remembered ? std::make_unique<InstallMemory>() : nullptr) {}

InstallPathResolver::~InstallPathResolver() = default;
InstallPathResolver::InstallPathResolver(InstallPathResolver&&) noexcept = default;
InstallPathResolver& InstallPathResolver::operator=(InstallPathResolver&&) noexcept = default;

namespace {

namespace fs = std::filesystem;
using Kind = InstallMemory::Kind;
using Folder = InstallMemory::Folder;
using Entry = InstallMemory::Entry;
using Names = InstallMemory::Names;

std::string lower_ascii(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::vector<std::string_view> components_of(std::string_view normalized) {
    std::vector<std::string_view> components;
    for (const auto part : std::views::split(normalized, '/')) components.emplace_back(part.begin(), part.end());
    return components;
}

Kind kind_of(const std::optional<platform::FileAttributes>& attributes) {
    if (!attributes) return Kind::Absent;
    if (attributes->name_surrogate) return Kind::Surrogate;
    switch (attributes->kind) {
        case platform::EntryKind::File: return Kind::File;
        case platform::EntryKind::Folder: return Kind::Folder;
        case platform::EntryKind::Other: break;
    }
    return Kind::Other;
}

Kind ask_kind(const fs::path& path) { return kind_of(platform::attributes_following_links(path)); }

void note_identity(InstallMemory& memory, const platform::FileAttributes& folder) {
    if (!memory.folders_seen.emplace(folder.device, folder.inode).second) memory.aliased = true;
}

// The same, noting a folder's identity in `memory`.
Kind ask_kind(const fs::path& path, InstallMemory& memory) {
    const auto attributes = platform::attributes_following_links(path);
    const Kind kind = kind_of(attributes);
    if (kind == Kind::Folder) note_identity(memory, *attributes);
    return kind;
}

void set_kind(Entry& entry, Kind kind) {
    entry.kind = kind;
    if (kind != Kind::Folder) entry.inside.reset();
    else if (!entry.inside) entry.inside = std::make_unique<Folder>();
}

// A name the folder gained, or rewrote.
void add_name(Folder& folder, const std::string& name) {
    if (!folder.names) return;
    auto& spellings = (*folder.names)[lower_ascii(name)];
    if (std::ranges::find(spellings.names, name) == spellings.names.end()) spellings.names.push_back(name);
    if (spellings.names.size() > 1) spellings.stale = true;
}

void drop_name(Folder& folder, const std::string& name) {
    if (!folder.names) return;
    const auto found = folder.names->find(lower_ascii(name));
    if (found == folder.names->end()) return;
    auto& spellings = found->second.names;
    const auto at = std::ranges::find(spellings, name);
    if (at == spellings.end()) return;
    spellings.erase(at);
    if (spellings.empty()) folder.names->erase(found);
    else found->second.stale = true;
}

void note_gone(Folder& folder, const std::string& name) {
    set_kind(folder.entries[name], Kind::Absent);
    drop_name(folder, name);
}

void note_file(Folder& folder, const std::string& name) {
    set_kind(folder.entries[name], Kind::File);
    add_name(folder, name);
}

// A folder the job just made: empty, and what the job puts there it enters.
void enter_made(Entry& entry) {
    entry.inside = std::make_unique<Folder>();
    entry.inside->names.emplace();
    entry.inside->made = true;
}

// A folder the job made (`made`), or found standing where it went to make one.
Folder* note_folder(Folder& folder, const std::string& name, bool made) {
    Entry& entry = folder.entries[name];
    set_kind(entry, Kind::Folder);
    if (made) enter_made(entry);
    add_name(folder, name);
    return entry.inside.get();
}

// An entry of the install as a walk reaches it.
struct Place {
    fs::path path;
    Kind kind = Kind::Absent;
    Folder* memory = nullptr;  // what is remembered inside it, when a remembered folder
};

Place root_place(InstallPathResolver& resolver) {
    InstallMemory* memory = ResolverAccess::memory(resolver);
    if (!memory) return Place{resolver.root, ask_kind(resolver.root), nullptr};
    if (!memory->root) set_kind(memory->root.emplace(InstallMemory::Entry{}), ask_kind(resolver.root, *memory));
    return Place{resolver.root, memory->root->kind, memory->root->inside.get()};
}

// The entry of the folder at `at` by that exact spelling: the probe.
Place step(InstallMemory* remembered, const Place& at, std::string_view name) {
    fs::path path = at.path / name;
    if (!remembered) {
        const Kind kind = ask_kind(path);
        return Place{std::move(path), kind, nullptr};
    }
    // Nothing lies inside what is not a folder.
    if (!at.memory) return Place{std::move(path), Kind::Absent, nullptr};
    auto& entries = at.memory->entries;
    auto known = entries.find(name);
    if (known == entries.end()) {
        // All a folder the job made holds, the job put there through here.
        Entry entry;
        set_kind(entry, at.memory->made ? Kind::Absent : ask_kind(path, *remembered));
        known = entries.emplace(std::string(name), std::move(entry)).first;
    }
    return Place{std::move(path), known->second.kind, known->second.inside.get()};
}

Result<Names> read_names(InstallPathResolver& resolver, const fs::path& folder) {
    auto listed = platform::list_folder_utf8(folder);
    if (!listed) return fail(io_error_at(folder, IoCause::from_error_code(listed.error())));
    ResolverAccess::count_listing(resolver);
    Names names;
    names.reserve(listed->size());
    for (std::string& name : *listed) names[lower_ascii(name)].names.push_back(std::move(name));
    return names;
}

// The last of `spellings` other than `skip`.
std::optional<std::string> last_spelling(const std::vector<std::string>& spellings, std::string_view skip) {
    for (auto name = spellings.rbegin(); name != spellings.rend(); ++name)
        if (*name != skip) return *name;
    return std::nullopt;
}

// The entries of the folder at `at` whose name is `lowered` with A to Z
// lowered, in the order of the folder's listing: read once when remembered,
// else every time.
Result<std::vector<std::string>> spellings(InstallPathResolver& resolver, const Place& at, std::string_view lowered) {
    if (!at.memory) {
        auto names = read_names(resolver, at.path);
        if (!names) return fail(std::move(names.error()));
        const auto found = names->find(lowered);
        if (found == names->end()) return std::vector<std::string>();
        return std::move(found->second.names);
    }
    if (!at.memory->names) {
        auto names = read_names(resolver, at.path);
        if (!names) return fail(std::move(names.error()));
        at.memory->names = std::move(*names);
    }
    Names& names = *at.memory->names;
    auto found = names.find(lowered);
    if (found == names.end()) return std::vector<std::string>();
    if (found->second.stale) {
        // Only this name's twins are taken from the listing: the rest of what
        // the memory holds may be ahead of the disk, with writes under way.
        auto listed = read_names(resolver, at.path);
        if (!listed) return fail(std::move(listed.error()));
        const auto now = listed->find(lowered);
        if (now == listed->end()) {
            names.erase(found);
            return std::vector<std::string>();
        }
        found->second = std::move(now->second);
    }
    return found->second.names;
}

// The entry of the folder at `at` whose name is `lowered` with A to Z lowered:
// of two that differ only in letter case, the one the listing yields later.
Result<std::optional<std::string>> look_up(InstallPathResolver& resolver, const Place& at, std::string_view lowered) {
    auto names = spellings(resolver, at, lowered);
    if (!names) return fail(std::move(names.error()));
    return last_spelling(*names, {});
}

// The folders the launcher keeps its own work in, and removes with all they
// hold; they lie directly in the install folder.
constexpr std::array<std::string_view, 2> work_folders{patch_cache_folder, patch_backup_folder};

// The work folder whose name is `lowered` with A to Z lowered, if any.
std::optional<std::string_view> work_folder_named(std::string_view lowered) {
    for (const std::string_view folder : work_folders)
        if (folder == lowered) return folder;
    return std::nullopt;
}

PatchError reaches_work_folder(std::string_view path, std::string_view folder) {
    return PatchError::message(fmt::format("{}: reaches the launcher's work folder {}, which it removes", path, folder));
}

// How far the components of a path lead from the install folder.
struct Walk {
    Place reached;
    std::size_t matched = 0;  // components gone through, "." ones included
};

// A release path never leads into a work folder, whose files the job would
// remove with it. One that names it exactly is refused. One that differs in
// letter case names a game folder of its own: the work folder is never taken
// for it from the listing. Where the system itself takes one name for the
// other (a file system that ignores letter case), the two cannot be kept
// apart, and the path is refused too.
Result<std::optional<Place>> step_beside_work_folder(InstallPathResolver& resolver, const Place& root,
                                                     std::string_view component, std::string_view work_folder,
                                                     std::string_view path) {
    if (component == work_folder) return fail(reaches_work_folder(path, work_folder));
    InstallMemory* remembered = ResolverAccess::memory(resolver);
    Place next = step(remembered, root, component);
    if (root.kind != Kind::Folder) return std::optional<Place>(std::move(next));
    auto names = spellings(resolver, root, lower_ascii(component));
    if (!names) return fail(std::move(names.error()));
    const auto game = last_spelling(*names, work_folder);
    if (next.kind == Kind::Absent) {
        if (!game) return std::optional<Place>();
        next = step(remembered, root, *game);
    } else if (!game) {
        // Reached, yet the folder lists no such name but the work folder's.
        return fail(reaches_work_folder(path, work_folder));
    }
    // The work folder's own name reaches something, and the folder does not
    // list it: the system took it for the game's folder. The job may have
    // made the work folder since the listing was read, so the folder is
    // listed afresh for this.
    if (std::ranges::find(*names, work_folder) == names->end() &&
        platform::attributes_following_links(root.path / work_folder)) {
        auto listed = platform::list_folder_utf8(root.path);
        if (!listed) return fail(io_error_at(root.path, IoCause::from_error_code(listed.error())));
        if (std::ranges::find(*listed, work_folder) == listed->end()) return fail(reaches_work_folder(path, work_folder));
    }
    return std::optional<Place>(std::move(next));
}

// `path` is the path as given, for messages.
Result<Walk> walk(InstallPathResolver& resolver, std::span<const std::string_view> components, std::string_view path) {
    InstallMemory* remembered = ResolverAccess::memory(resolver);
    Walk walk{root_place(resolver), 0};
    bool in_root = true;
    for (const std::string_view component : components) {
        // The folder itself, provided it is one: "a.txt/." names nothing.
        if (component == ".") {
            if (walk.reached.kind != Kind::Folder) return walk;
            ++walk.matched;
            continue;
        }
        if (const auto work_folder = in_root ? work_folder_named(lower_ascii(component)) : std::nullopt) {
            auto next = step_beside_work_folder(resolver, walk.reached, component, *work_folder, path);
            if (!next) return fail(std::move(next.error()));
            if (!*next || (*next)->kind == Kind::Absent) return walk;
            walk.reached = std::move(**next);
            ++walk.matched;
            in_root = false;
            continue;
        }
        in_root = false;
        // The name as written first; a listing is read only when it is not
        // there in that exact spelling.
        Place next = step(remembered, walk.reached, component);
        if (next.kind == Kind::Absent) {
            if (walk.reached.kind != Kind::Folder) return walk;
            auto found = look_up(resolver, walk.reached, lower_ascii(component));
            if (!found) return fail(std::move(found.error()));
            if (!*found) return walk;
            next = step(remembered, walk.reached, **found);
        }
        walk.reached = std::move(next);
        ++walk.matched;
    }
    return walk;
}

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

}  // namespace

Result<std::string> normalize_relative_path(std::string_view input) {
    const auto refuse = [input] {
        return fail_message(
            fmt::format("{}: {}", input, display_wdf_error(wdf_error::InvalidPath{std::string(input)})));
    };
    std::string path(platform::trim_unicode_white_space(input));
    std::ranges::replace(path, '\\', '/');
    if (path.empty() || path.front() == '/' || path.find(':') != std::string::npos) return refuse();
    // No name holds a NUL; the system would cut the path short there and
    // reach another file.
    if (path.find('\0') != std::string::npos) return refuse();
    for (const std::string_view component : components_of(path)) {
        if (component.empty() || component == "..") return refuse();
    }
    return path;
}

Result<std::optional<fs::path>> resolve_install_path(InstallPathResolver& resolver, std::string_view path) {
    auto normalized = normalize_relative_path(path);
    if (!normalized) return fail(std::move(normalized.error()));
    const auto components = components_of(*normalized);
    auto reached = walk(resolver, components, path);
    ResolverAccess::settle(resolver);
    if (!reached) return fail(std::move(reached.error()));
    if (reached->matched < components.size()) return std::nullopt;
    // A folder is no file; a device or a pipe is, and differs from every digest.
    if (reached->reached.kind != Kind::File && reached->reached.kind != Kind::Other) return std::nullopt;
    return std::move(reached->reached.path);
}

Result<fs::path> resolve_or_join(InstallPathResolver& resolver, std::string_view path) {
    auto normalized = normalize_relative_path(path);
    if (!normalized) return fail(std::move(normalized.error()));
    const auto components = components_of(*normalized);
    // A file written there would take the folder's name without its "/.".
    if (components.back() == ".") return fail_message(fmt::format("{}: names a folder, not a file", path));
    auto reached = walk(resolver, components, path);
    ResolverAccess::settle(resolver);
    if (!reached) return fail(std::move(reached.error()));
    fs::path target = std::move(reached->reached.path);
    for (const std::string_view component : std::span(components).subspan(reached->matched)) {
        if (component != ".") target /= component;
    }
    return target;
}

namespace {

// Whether the entry `name` stands in `folder`, by that spelling or another
// the system takes for it.
bool stands(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    return fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found && !ec;
}

// The folders made for the question, innermost first, removed again when it
// is answered: each only while empty.
class MadeForTheQuestion {
public:
    MadeForTheQuestion() = default;
    MadeForTheQuestion(const MadeForTheQuestion&) = delete;
    MadeForTheQuestion& operator=(const MadeForTheQuestion&) = delete;
    ~MadeForTheQuestion() {
        for (const fs::path& folder : made_) (void)platform::remove_empty_folder(folder);
    }

    // Makes `folder` and its missing parents.
    Result<void> make(const fs::path& folder) {
        std::vector<fs::path> missing;
        for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
            std::error_code ec;
            if (fs::symlink_status(at, ec).type() != fs::file_type::not_found) break;
            missing.push_back(at);
            if (at == at.parent_path()) break;
        }
        for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
            std::error_code ec;
            if (!fs::create_directory(*at, ec) && ec) return fail(io_error_at(*at, ec));
            made_.insert(made_.begin(), *at);
        }
        return {};
    }

private:
    std::vector<fs::path> made_;
};

}  // namespace

Result<void> refuse_paths_into_work_folders(const fs::path& install_folder, std::span<const std::string_view> paths) {
    struct Asked {
        std::string first;              // the first folder's name as the path spells it
        std::string_view work_folder;
        std::string_view path;
    };
    std::vector<Asked> asked;
    for (const std::string_view path : paths) {
        auto normal = normalize_relative_path(path);
        if (!normal) continue;
        for (const std::string_view component : components_of(*normal)) {
            if (component == ".") continue;
            for (const std::string_view folder : work_folders) {
                if (component == folder) return fail(reaches_work_folder(path, folder));
                if (loose_name_key(component) != loose_name_key(folder)) continue;
                if (std::ranges::none_of(asked, [&](const Asked& a) { return a.first == component; }))
                    asked.push_back(Asked{std::string(component), folder, path});
            }
            break;
        }
    }
    if (asked.empty()) return {};

    MadeForTheQuestion made;
    if (auto root = made.make(install_folder); !root) return root;
    for (const Asked& a : asked)
        if (auto folder = made.make(install_folder / a.work_folder); !folder) return folder;
    auto listing = platform::list_folder_utf8(install_folder);
    if (!listing) return fail(io_error_at(install_folder, IoCause::from_error_code(listing.error())));
    const auto listed = [&](std::string_view name) { return std::ranges::find(*listing, name) != listing->end(); };
    for (const Asked& a : asked) {
        // Both names reach something, yet the folder does not list both: the
        // system takes one for the other.
        if (stands(install_folder, a.first) && stands(install_folder, a.work_folder) &&
            !(listed(a.first) && listed(a.work_folder)))
            return fail(reaches_work_folder(a.path, a.work_folder));
    }
    return {};
}

namespace {

Result<bool> prepare_file_in_memory(InstallPathResolver& resolver, const fs::path& target) {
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
    // A folder (or anything else but a file) at the temporary sibling's name
    // fails the write: that is found out in order too, before later files'
    // folders are made.
    const std::string sibling = temporary_for(resolver, target).filename().native();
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

Result<bool> prepare_file(InstallPathResolver& resolver, const fs::path& target) {
    auto counted = prepare_file_in_memory(resolver, target);
    ResolverAccess::settle(resolver);
    // Without the memory, nothing the job will look at again is counted.
    if (counted && resolver.access() == InstallAccess::Plain) return false;
    return counted;
}

Result<void> write_install_file(InstallPathResolver& resolver, const fs::path& target,
                                std::span<const std::uint8_t> bytes) {
    auto counted = prepare_file(resolver, target);
    if (!counted) return fail(std::move(counted.error()));
    auto written = write_replace_via(target, temporary_for(resolver, target), bytes);
    if (!written && *counted) forget_entry(resolver, target);
    return written;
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
        if (chain[i]) note_gone(*chain[i], (*parts)[i]);
    }
    return {};
}

bool made_by_job(const InstallPathResolver& resolver, const fs::path& folder) {
    const InstallMemory* memory = ResolverAccess::memory(resolver);
    if (!memory || !memory->root || !memory->root->inside) return false;
    const Folder* at = memory->root->inside.get();
    if (folder != resolver.root) {
        const auto parts = below_root(resolver.root, folder);
        if (!parts) return false;
        for (const std::string& part : *parts) {
            const auto entry = at->entries.find(part);
            if (entry == at->entries.end() || !entry->second.inside) return false;
            at = entry->second.inside.get();
        }
    }
    return at->made;
}

}  // namespace mb
