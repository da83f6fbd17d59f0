/*
 * Keeps the names that handed-off writes work at and answers whether a new write would meet one.
 * add stores each target and temporary twice: by folder identity with the name's loose key, and by
 * the whole path's loose key. meets walks a resolved path one name at a time against the first
 * set. may_meet tries each prefix of an unresolved path against the second. Folder identities are
 * cached until clear empties all three sets together.
 */
#include "launcher/writes_in_flight.hpp"

#include <cstring>

#include "brondal-patch/temporary_names.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// The folder's identity as bytes, then the name with its letters folded.
std::string reach_key(const FolderId& folder, std::string_view name) {
    // Device and inode are copied raw into a fixed-width prefix, so the name that follows cannot
    // run into the identity part of the key.
    std::string key(sizeof folder.first + sizeof folder.second, '\0');
    std::memcpy(key.data(), &folder.first, sizeof folder.first);
    std::memcpy(key.data() + sizeof folder.first, &folder.second, sizeof folder.second);
    key += name;
    return key;
}

}  // namespace

std::optional<FolderId> folder_id(const fs::path& folder) {
    const auto attributes = platform::attributes_following_links(folder);
    if (!attributes || attributes->kind != platform::EntryKind::Folder) return std::nullopt;
    return FolderId{attributes->device, attributes->inode};
}

void InFlight::add(const fs::path& target, const fs::path& temporary) {
    for (const fs::path* path : {&target, &temporary}) {
        // A parent whose identity cannot be read adds no reached key; its spelled key is still
        // added.
        if (const auto folder = known_folder(path->parent_path()))
            reached_.insert(reach_key(*folder, loose_name_key(path->filename().native())));
        spelled_.insert(loose_name_key(path->native()));
    }
}

void InFlight::clear() {
    reached_.clear();
    spelled_.clear();
    folders_.clear();
}

bool InFlight::meets(const fs::path& target) {
    // With no identity keys stored there is nothing to find, and no folder gets looked up.
    if (reached_.empty()) return false;
    const std::string_view text = target.native();
    std::size_t start = first_component(text);
    std::optional<FolderId> folder = known_folder(root_);
    // Each pass looks up the name between start and the next slash in the folder reached so far,
    // then moves into the folder named by the text up to that slash. For root /r and target
    // /r/a/b, it checks a in /r, then b in /r/a. A folder that cannot be identified ends the walk
    // with false.
    for (std::size_t slash = text.find('/', start); folder; slash = text.find('/', slash + 1)) {
        if (reached_.contains(reach_key(*folder, loose_name_key(text.substr(start, slash - start))))) return true;
        if (slash == std::string_view::npos) return false;
        folder = known_folder(fs::path(text.substr(0, slash)));
        start = slash + 1;
    }
    return false;
}

bool InFlight::may_meet(std::string_view path) const {
    if (spelled_.empty()) return false;
    const std::string whole = (root_ / path).native();
    const std::string_view text = whole;
    for (std::size_t slash = text.find('/', first_component(text));; slash = text.find('/', slash + 1)) {
        // Every prefix ending before a slash is tried, and finally the whole path. So a write
        // under an in-flight name, or at a folder holding one, is caught.
        if (spelled_.contains(loose_name_key(text.substr(0, slash)))) return true;
        if (slash == std::string_view::npos) return false;
    }
}

std::size_t InFlight::first_component(std::string_view text) const {
    std::size_t start = root_.native().size();
    // Steps over the separator after the root, so start points at the first name.
    if (start < text.size() && text[start] == '/') ++start;
    return start;
}

std::optional<FolderId> InFlight::known_folder(const fs::path& folder) {
    const auto known = folders_.find(folder.native());
    // Found identities are reused. A failed lookup is not stored and is tried again on the next
    // call.
    if (known != folders_.end()) return known->second;
    const auto id = folder_id(folder);
    if (id) folders_.emplace(folder.native(), *id);
    return id;
}

}  // namespace mb
