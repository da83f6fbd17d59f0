#include "brondal-patch/temporary_names.hpp"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "brondal-patch/path_resolver.hpp"
#include "feed/expected_file.hpp"
#include "feed/sha256.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view suffix = ".patch-tmp";
// The version file's own write goes through a temporary beside it too.
constexpr std::string_view version_file = "content-version.txt";
// Stands for every character but an ASCII one that no case mapping reaches.
constexpr char any_letter = '\x01';
// "~" and the first hexadecimal digits of the name's digest.
constexpr std::size_t mark_digits = 12;
constexpr std::size_t mark_size = 1 + mark_digits;
// The longest "-<n>" a candidate carries.
constexpr std::size_t longest_number = 11;

std::string mark_of(std::string_view name) {
    return "~" + hash_bytes_sha256(expected_file_key(name)).substr(0, mark_digits);
}

// A temporary's name taken apart: what precedes the ending, and its number.
struct Shape {
    std::string_view stem;
    unsigned n = 0;
};

std::optional<Shape> shape_of(std::string_view name) {
    Shape shape;
    if (!name.ends_with(suffix)) {
        const std::size_t dash = name.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        const std::string_view number = name.substr(dash + 1);
        if (number.empty() || number.front() == '0' ||
            !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), shape.n);
        if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
        name = name.substr(0, dash);
        if (!name.ends_with(suffix)) return std::nullopt;
    }
    name.remove_suffix(suffix.size());
    if (name.empty()) return std::nullopt;
    shape.stem = name;
    return shape;
}

// The mark a cut name carries at its end, if it has that shape.
std::optional<std::string_view> mark_in(std::string_view stem) {
    if (stem.size() < mark_size || stem[stem.size() - mark_size] != '~') return std::nullopt;
    const std::string_view mark = stem.substr(stem.size() - mark_size);
    if (!std::ranges::all_of(mark.substr(1), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return mark;
}

// FNV-1a: the same digest in every run, so the same release gives the same
// temporaries.
std::uint64_t digest_of(std::string_view key) {
    std::uint64_t digest = 0xcbf29ce484222325;
    for (const char c : key) digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return digest;
}

// Whether a file named `file` may be written through a candidate cut to fit.
bool cut_for_some_n(std::string_view file) { return file.size() + suffix.size() + longest_number > max_name_bytes; }

std::vector<std::string_view> components_without_dots(std::string_view normal) {
    std::vector<std::string_view> components;
    for (const auto part : std::views::split(normal, '/')) {
        const std::string_view component(part.begin(), part.end());
        if (component != ".") components.push_back(component);
    }
    return components;
}

}  // namespace

std::string loose_name_key(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80) {
            // One mark for the whole character: its continuation bytes add none.
            if ((byte & 0xC0) != 0x80) key += any_letter;
            continue;
        }
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key += c == 'i' || c == 'k' || c == 's' ? any_letter : c;
    }
    return key;
}

std::string temporary_candidate(std::string_view name, unsigned n) {
    const std::string ending = n == 0 ? std::string(suffix) : fmt::format("{}-{}", suffix, n);
    if (name.size() + ending.size() <= max_name_bytes) return fmt::format("{}{}", name, ending);
    std::size_t keep = std::min(name.size(), max_name_bytes - mark_size - ending.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return fmt::format("{}{}{}", name.substr(0, keep), mark_of(name), ending);
}

bool shaped_like_temporary(std::string_view name) { return shape_of(name).has_value(); }

TemporaryNames::TemporaryNames(fs::path root, bool whole_release, ReleasePaths rest)
    : root_(std::move(root)), whole_release_(whole_release), rest_(std::move(rest)) {
    // A final separator gives an empty last component that names no folder.
    while (root_.native().size() > 1 && root_.native().ends_with('/')) root_ = root_.native().substr(0, root_.native().size() - 1);
}

void TemporaryNames::hold(std::string_view release_path) {
    auto normal = normalize_relative_path(release_path);
    if (!normal) return;
    std::string key;
    for (const std::string_view component : components_without_dots(*normal)) {
        std::string name = loose_name_key(component);
        if (!key.empty()) key += '/';
        key += name;
        paths_.insert(digest_of(key));
        names_.insert(digest_of(name));
    }
}

std::optional<std::string> TemporaryNames::folder_key(const fs::path& folder) const {
    const std::string_view text = folder.native();
    const std::string_view root = root_.native();
    if (!text.starts_with(root)) return std::nullopt;
    std::string_view below = text.substr(root.size());
    if (below.empty()) return std::string();
    if (below.front() != '/' && !root.ends_with('/')) return std::nullopt;
    while (below.starts_with('/')) below.remove_prefix(1);
    return loose_name_key(below);
}

bool TemporaryNames::held_in(const std::optional<std::string>& folder, std::string_view name) const {
    // Below no known folder: held if held anywhere.
    if (!folder) return names_.contains(digest_of(loose_name_key(name)));
    if (folder->empty()) return paths_.contains(digest_of(loose_name_key(name)));
    return paths_.contains(digest_of(fmt::format("{}/{}", *folder, loose_name_key(name))));
}

bool TemporaryNames::in_the_way(const std::optional<std::string>& folder, const fs::path& candidate) {
    const std::string name = candidate.filename().native();
    // Not a name of the release anywhere, and the release is known: whatever
    // stands there is a leftover of this very file, or a file shaped like one.
    if (whole_release_ && !names_.contains(digest_of(loose_name_key(name)))) return false;
    // A folder that cannot be looked into fails the write itself.
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(candidate, ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) return false;
    if (!whole_release_) {
        if (!rest_) return true;
        auto paths = std::exchange(rest_, ReleasePaths())();
        if (!paths) return true;
        for (const std::string& path : *paths) hold(path);
        whole_release_ = true;
        if (held_in(folder, name)) return true;
    }
    return names_.contains(digest_of(loose_name_key(name)));
}

fs::path TemporaryNames::temporary_for(const fs::path& target) {
    const fs::path folder = target.parent_path();
    const auto key = folder_key(folder);
    const std::string name = target.filename().native();
    for (unsigned n = 0;; ++n) {
        fs::path candidate = folder / temporary_candidate(name, n);
        if (held_in(key, candidate.filename().native())) continue;
        if (in_the_way(key, candidate)) continue;
        return candidate;
    }
}

void ReleaseFolder::add(std::string_view name, bool file) {
    if (file) files_.insert(expected_file_key(name));
    auto& spellings = entries_[loose_name_key(name)];
    const auto known = std::ranges::find(spellings, name, &Entry::name);
    if (known == spellings.end()) spellings.push_back(Entry{std::string(name), file});
    else known->file = known->file || file;
    marked_.reset();
}

bool ReleaseFolder::written_here(std::string_view name) const {
    const auto shape = shape_of(name);
    if (!shape) return false;
    const std::string stem = expected_file_key(shape->stem);
    // Written as "<file>.patch-tmp[-n]" where that fits.
    if ((files_.contains(stem) || (root_ && stem == version_file)) && temporary_candidate(shape->stem, shape->n) == name)
        return true;
    const auto mark = mark_in(shape->stem);
    if (!mark) return false;
    if (!marked_) {
        marked_.emplace();
        for (const std::string& file : files_)
            if (cut_for_some_n(file)) (*marked_)[mark_of(file)].push_back(file);
    }
    const auto files = marked_->find(*mark);
    if (files == marked_->end()) return false;
    const std::string lowered = expected_file_key(name);
    return std::ranges::any_of(files->second, [&](const std::string& file) {
        return expected_file_key(temporary_candidate(file, shape->n)) == lowered;
    });
}

bool ReleaseFolder::is_leftover(std::string_view name, bool a_file,
                                const std::function<bool(const std::string&)>& listed,
                                const std::function<bool(const std::string&)>& stands) const {
    if (!written_here(name)) return false;
    const auto same_key = entries_.find(loose_name_key(name));
    if (same_key == entries_.end()) return true;
    const std::string lowered = expected_file_key(name);
    for (const auto& [entry, file] : same_key->second) {
        // A file where the release holds only a folder stands in its way.
        if (a_file && !file) continue;
        if (entry == name) return false;
        // Listed apart, the entry is a file of its own.
        if (listed(entry)) continue;
        // Found by a lookup that ignores the case of A to Z, or taken by the
        // drive for a name it lists: maybe this one.
        if (expected_file_key(entry) == lowered || stands(entry)) return false;
    }
    return true;
}

}  // namespace mb
