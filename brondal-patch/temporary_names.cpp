#include "brondal-patch/temporary_names.hpp"

#include <algorithm>
#include <ranges>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "brondal-patch/path_resolver.hpp"
#include "feed/expected_file.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view suffix = ".patch-tmp";
// The version file's own write goes through a temporary beside it too.
constexpr std::string_view version_file = "content-version.txt";
// Stands for every character but an ASCII one that no case mapping reaches.
constexpr char any_letter = '\x01';

// The file name a temporary named `name` is written for, if it has the shape.
std::optional<std::string_view> written_for(std::string_view name) {
    if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
    } else {
        const std::size_t dash = name.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        const std::string_view number = name.substr(dash + 1);
        if (number.empty() || number.front() == '0' ||
            !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        name = name.substr(0, dash);
        if (!name.ends_with(suffix)) return std::nullopt;
        name.remove_suffix(suffix.size());
    }
    if (name.empty()) return std::nullopt;
    return name;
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

void TemporaryNames::hold(std::string_view release_path) {
    auto normal = normalize_relative_path(release_path);
    if (!normal) return;
    std::string_view last;
    for (const auto part : std::views::split(std::string_view(*normal), '/')) {
        const std::string_view component(part.begin(), part.end());
        if (component == ".") continue;
        held_.insert(loose_name_key(component));
        last = component;
    }
    if (!last.empty()) files_.insert(expected_file_key(last));
}

bool TemporaryNames::holds(std::string_view name) const { return held_.contains(loose_name_key(name)); }

std::string temporary_candidate(std::string_view name, unsigned n) {
    if (n == 0) return fmt::format("{}{}", name, suffix);
    return fmt::format("{}{}-{}", name, suffix, n);
}

fs::path TemporaryNames::temporary_for(const fs::path& target) {
    const std::string name = target.filename().native();
    for (unsigned n = 0;; ++n) {
        fs::path candidate = target.parent_path() / temporary_candidate(name, n);
        if (holds(candidate.filename().native())) continue;
        if (!whole_release_ && may_be_unknown_release_file(candidate)) continue;
        return candidate;
    }
}

bool TemporaryNames::may_be_unknown_release_file(const fs::path& candidate) {
    // A folder that cannot be looked into fails the write itself.
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(candidate, ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) return false;
    if (rest_) {
        auto paths = std::exchange(rest_, ReleasePaths())();
        if (paths) {
            for (const std::string& path : *paths) hold(path);
            whole_release_ = true;
            return holds(candidate.filename().native());
        }
    }
    return true;
}

bool TemporaryNames::is_leftover(std::string_view name) const {
    const auto file = written_for(name);
    if (!file) return false;
    const std::string lowered = expected_file_key(*file);
    return (lowered == version_file || files_.contains(lowered)) && !holds(name);
}

}  // namespace mb
