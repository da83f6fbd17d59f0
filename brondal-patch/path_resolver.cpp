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

// How far the components of a path lead from the install root: the path
// reached, in the letter case found, and how many components it took.
struct Walk {
    fs::path reached;
    std::size_t matched = 0;
    // Those of `reached` when the last step already read them.
    std::optional<platform::FileAttributes> attributes;
};

Result<Walk> walk(InstallPathResolver& resolver, std::span<const std::string_view> components) {
    Walk walk{resolver.root, 0, std::nullopt};
    for (const std::string_view component : components) {
        // The name as written is tried first; a listing is read only when it
        // is not there in that exact spelling.
        fs::path candidate = walk.reached / component;
        if (auto attributes = platform::attributes_following_links(candidate)) {
            walk.reached = std::move(candidate);
            walk.attributes = attributes;
            ++walk.matched;
            continue;
        }
        if (!walk.attributes) walk.attributes = platform::attributes_following_links(walk.reached);
        if (!is_folder(walk.attributes)) return walk;
        auto listing = listing_of(resolver, walk.reached);
        if (!listing) return fail(std::move(listing.error()));
        const auto found = (*listing)->find(lower_ascii(component));
        if (found == (*listing)->end()) return walk;
        walk.reached = found->second;
        walk.attributes.reset();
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

}  // namespace mb
