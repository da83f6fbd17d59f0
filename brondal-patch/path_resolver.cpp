#include "brondal-patch/path_resolver.hpp"

#include <algorithm>
#include <ranges>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "brondal-patch/install_memory.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace mb {

InstallPathResolver::InstallPathResolver(std::filesystem::path install_root, InstallAccess access)
    : root(std::move(install_root)),
      access_(access),
      memory_(access == InstallAccess::Remembered ? std::make_unique<InstallMemory>() : nullptr) {}

InstallPathResolver::~InstallPathResolver() = default;
InstallPathResolver::InstallPathResolver(InstallPathResolver&&) noexcept = default;
InstallPathResolver& InstallPathResolver::operator=(InstallPathResolver&&) noexcept = default;

namespace install_memory {

namespace fs = std::filesystem;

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

void note_folder_gone(Folder& folder, const std::string& name) {
    note_gone(folder, name);
    const std::string lowered = lower_ascii(name);
    std::erase_if(folder.entries,
                  [&](const auto& entry) { return entry.first != name && lower_ascii(entry.first) == lowered; });
    if (!folder.names) return;
    if (const auto found = folder.names->find(lowered); found != folder.names->end()) found->second.stale = true;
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

}  // namespace install_memory

namespace {

namespace fs = std::filesystem;
using namespace install_memory;

// How far the components of a path lead from the install folder.
struct Walk {
    Place reached;
    std::size_t matched = 0;  // components gone through, "." ones included
};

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

std::string without_dot_components(std::string_view path) {
    auto normal = normalize_relative_path(path);
    if (!normal) return {};
    std::string text;
    for (const std::string_view component : components_of(*normal)) {
        if (component == ".") continue;
        if (!text.empty()) text += '/';
        text += component;
    }
    return text;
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

}  // namespace mb
