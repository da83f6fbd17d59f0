#include "brondal-patch/path_resolver.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace mb {

namespace {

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

bool is_folder(const std::optional<platform::FileAttributes>& attributes) {
    return attributes && attributes->kind == platform::EntryKind::Folder && !attributes->name_surrogate;
}

bool is_file(const std::optional<platform::FileAttributes>& attributes) {
    return attributes && attributes->kind != platform::EntryKind::Folder && !attributes->name_surrogate;
}

Result<const InstallPathResolver::Listing*> listing_of(InstallPathResolver& resolver, const fs::path& folder) {
    if (const auto cached = resolver.listings.find(folder.native()); cached != resolver.listings.end())
        return &cached->second;
    auto names = platform::list_folder_utf8(folder);
    if (!names) return fail(io_error_at(folder, IoCause::from_error_code(names.error())));
    InstallPathResolver::Listing listing;
    listing.reserve(names->size());
    // Of two names that differ only in letter case, the later one wins.
    for (const std::string& name : *names) listing.insert_or_assign(lower_ascii(name), folder / name);
    return &resolver.listings.emplace(folder.native(), std::move(listing)).first->second;
}

std::string absent_key(const fs::path& folder, std::string_view name) { return (folder / lower_ascii(name)).native(); }

std::optional<platform::FileAttributes> known_attributes(const InstallPathResolver& resolver, const fs::path& path) {
    const auto known = resolver.attributes.find(path.native());
    if (known == resolver.attributes.end()) return std::nullopt;
    return known->second;
}

// The attributes of the install folder or of a folder on the way, asked of
// the system once.
std::optional<platform::FileAttributes> folder_attributes(InstallPathResolver& resolver, const fs::path& folder) {
    if (auto known = known_attributes(resolver, folder)) return known;
    auto attributes = platform::attributes_following_links(folder);
    if (attributes) resolver.attributes.insert_or_assign(folder.native(), *attributes);
    return attributes;
}

// How far the components of a path lead from the install root: the path
// reached, in the letter case found, and how many components it took.
struct Walk {
    fs::path reached;
    std::size_t matched = 0;
    // Those of `reached` when they are already known.
    std::optional<platform::FileAttributes> attributes;
};

// The listing of `folder` when the job made it, and so knows all it holds.
const InstallPathResolver::Listing* made_listing(const InstallPathResolver& resolver, const fs::path& folder) {
    if (!resolver.made.contains(folder.native())) return nullptr;
    const auto listing = resolver.listings.find(folder.native());
    return listing == resolver.listings.end() ? nullptr : &listing->second;
}

Result<Walk> walk(InstallPathResolver& resolver, std::span<const std::string_view> components) {
    Walk walk{resolver.root, 0, std::nullopt};
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string_view component = components[i];
        // Folders on the way are looked for once; the last component, the
        // file, is asked of the system unless the job made its folder.
        const bool on_the_way = i + 1 < components.size();
        fs::path candidate = walk.reached / component;
        if (on_the_way) {
            if (const auto step = resolver.steps.find(candidate.native()); step != resolver.steps.end()) {
                walk.reached = step->second;
                walk.attributes = known_attributes(resolver, walk.reached);
                ++walk.matched;
                continue;
            }
            if (resolver.absent.contains(absent_key(walk.reached, component))) return walk;
        }
        // "." is never listed; it is the folder itself.
        if (const auto* whole = component == "." ? nullptr : made_listing(resolver, walk.reached)) {
            const auto found = whole->find(lower_ascii(component));
            if (found == whole->end()) {
                if (on_the_way) resolver.absent.insert(absent_key(walk.reached, component));
                return walk;
            }
            // In another spelling it goes on below: the name as written may
            // be a twin that differs only in letter case.
            if (found->second.native() == candidate.native()) {
                if (on_the_way) resolver.steps.emplace(candidate.native(), candidate);
                // What the job entered there and did not make as a folder, it wrote as a file.
                walk.attributes = known_attributes(resolver, candidate).value_or(platform::FileAttributes{});
                walk.reached = std::move(candidate);
                ++walk.matched;
                continue;
            }
        }
        // The name as written is tried first; a listing is read only when it
        // is not there in that exact spelling.
        if (auto attributes = platform::attributes_following_links(candidate)) {
            if (on_the_way) {
                resolver.steps.emplace(candidate.native(), candidate);
                resolver.attributes.insert_or_assign(candidate.native(), *attributes);
            }
            walk.reached = std::move(candidate);
            walk.attributes = attributes;
            ++walk.matched;
            continue;
        }
        if (!walk.attributes) walk.attributes = folder_attributes(resolver, walk.reached);
        if (!is_folder(walk.attributes)) return walk;
        auto listing = listing_of(resolver, walk.reached);
        if (!listing) return fail(std::move(listing.error()));
        const auto found = (*listing)->find(lower_ascii(component));
        if (found == (*listing)->end()) {
            // A name that is not Unicode is never listed, so only its probe
            // can tell that it is there.
            if (on_the_way && platform::is_valid_utf8(component))
                resolver.absent.insert(absent_key(walk.reached, component));
            return walk;
        }
        if (on_the_way) resolver.steps.emplace(candidate.native(), found->second);
        walk.reached = found->second;
        walk.attributes = on_the_way ? known_attributes(resolver, walk.reached) : std::nullopt;
        ++walk.matched;
    }
    return walk;
}

// Whether `path` lies below `folder`, judged on the text of paths the
// resolver built.
bool lies_below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The job made `folder` (`made`) or found it there while making folders.
void remember_folder(InstallPathResolver& resolver, const fs::path& folder, bool made) {
    const fs::path parent = folder.parent_path();
    const std::string name = folder.filename().native();
    resolver.attributes.insert_or_assign(folder.native(), platform::FileAttributes{platform::EntryKind::Folder});
    resolver.absent.erase(absent_key(parent, name));
    resolver.steps.try_emplace(folder.native(), folder);
    if (const auto listing = resolver.listings.find(parent.native()); listing != resolver.listings.end())
        listing->second.try_emplace(lower_ascii(name), folder);
    // A folder just made holds nothing, and what the job puts there it enters.
    if (made) {
        resolver.listings.insert_or_assign(folder.native(), InstallPathResolver::Listing{});
        resolver.made.insert(folder.native());
    }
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
    auto reached = walk(resolver, components);
    if (!reached) return fail(std::move(reached.error()));
    if (reached->matched < components.size()) return std::nullopt;
    if (!reached->attributes) reached->attributes = platform::attributes_following_links(reached->reached);
    if (!is_file(reached->attributes)) return std::nullopt;
    return std::move(reached->reached);
}

Result<fs::path> resolve_or_join(InstallPathResolver& resolver, std::string_view path) {
    auto normalized = normalize_relative_path(path);
    if (!normalized) return fail(std::move(normalized.error()));
    const auto components = components_of(*normalized);
    auto reached = walk(resolver, components);
    if (!reached) return fail(std::move(reached.error()));
    if (reached->matched == components.size()) return std::move(reached->reached);
    fs::path target = std::move(reached->reached);
    for (const std::string_view component : std::span(components).subspan(reached->matched)) target /= component;
    return target;
}

Result<void> create_parent_folders(InstallPathResolver& resolver, const fs::path& target) {
    const fs::path parent = target.parent_path();
    folder_attributes(resolver, resolver.root);
    // The folders to make, innermost first, up to the first one known to be there.
    std::vector<fs::path> missing;
    for (fs::path folder = parent; !folder.empty() && !is_folder(known_attributes(resolver, folder));) {
        fs::path above = folder.parent_path();
        missing.push_back(std::move(folder));
        if (above == missing.back()) break;
        folder = std::move(above);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        std::error_code ec;
        // Succeeds without making anything where a folder already stands.
        const bool made = fs::create_directory(*folder, ec);
        if (ec) return fail(io_error_at(parent, IoCause::from_error_code(ec)));
        remember_folder(resolver, *folder, made);
    }
    return {};
}

void remember_created(InstallPathResolver& resolver, const fs::path& target) {
    fs::path folder = resolver.root;
    for (const fs::path& part : target.lexically_relative(resolver.root)) {
        fs::path child = folder / part;
        resolver.absent.erase(absent_key(folder, part.native()));
        if (const auto listing = resolver.listings.find(folder.native()); listing != resolver.listings.end())
            listing->second.try_emplace(lower_ascii(part.native()), child);
        folder = std::move(child);
    }
}

void forget_removed(InstallPathResolver& resolver, const fs::path& removed) {
    const std::string& key = removed.native();
    const fs::path parent = removed.parent_path();
    if (const auto listing = resolver.listings.find(parent.native()); listing != resolver.listings.end()) {
        const auto entry = listing->second.find(lower_ascii(removed.filename().native()));
        if (entry != listing->second.end() && entry->second == removed) listing->second.erase(entry);
    }
    // Only an entry some path went through can be named by what follows.
    if (!resolver.attributes.contains(key) && !resolver.listings.contains(key)) return;
    const auto at_or_below = [&key](std::string_view path) { return path == key || lies_below(path, key); };
    std::erase_if(resolver.listings, [&](const auto& listing) { return at_or_below(listing.first); });
    std::erase_if(resolver.made, [&](const std::string& folder) { return at_or_below(folder); });
    std::erase_if(resolver.attributes, [&](const auto& entry) { return at_or_below(entry.first); });
    std::erase_if(resolver.absent, [&](const std::string& name) { return lies_below(name, key); });
    std::erase_if(resolver.steps, [&](const auto& step) {
        return lies_below(step.first, key) || at_or_below(step.second.native());
    });
}

}  // namespace mb
