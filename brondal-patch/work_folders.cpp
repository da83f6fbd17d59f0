#include "brondal-patch/work_folders.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "brondal-patch/install_memory.hpp"
#include "brondal-patch/patch_backup.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/temporary_names.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// The folders the launcher keeps its own work in, and removes with all they
// hold; they lie directly in the install folder.
constexpr std::array<std::string_view, 2> work_folders{patch_cache_folder, patch_backup_folder};

PatchError reaches_work_folder(std::string_view path, std::string_view folder) {
    return PatchError::message(fmt::format("{}: reaches the launcher's work folder {}, which it removes", path, folder));
}

}  // namespace

namespace install_memory {

// The work folder whose name is `lowered` with A to Z lowered, if any.
std::optional<std::string_view> work_folder_named(std::string_view lowered) {
    for (const std::string_view folder : work_folders)
        if (folder == lowered) return folder;
    return std::nullopt;
}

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

}  // namespace install_memory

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
        for (const std::string_view component : install_memory::components_of(*normal)) {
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

}  // namespace mb
