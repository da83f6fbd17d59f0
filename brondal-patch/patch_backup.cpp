#include "brondal-patch/patch_backup.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// Any entry at all, a dangling link included.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Removes whatever stands at `file`. A backup name may already be taken (two
// entries whose paths meet in one name) and may then be a link to an install
// file, so nothing is ever written into what is there.
Result<void> clear_name(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return fail(io_error_at(file, ec));
    return {};
}

// `relative` (as written in a manifest, "\" taken as a separator) under
// `root`, its folders made and nothing at the name itself.
Result<fs::path> fresh_name(const fs::path& root, std::string_view relative) {
    std::string joined(relative);
    std::ranges::replace(joined, '\\', '/');
    fs::path file = root / joined;
    const fs::path parent = file.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(io_error_at(parent, ec));
    if (auto cleared = clear_name(file); !cleared) return fail(std::move(cleared.error()));
    return file;
}

// Whether the file at `path` is still in the state it was hashed in. Its
// modification time alone would not tell: a program may write other bytes
// of the same size and put that time back. The status-change time moves with
// every write and no program can set it.
bool unchanged_since_hashed(const fs::path& path, const platform::FileIdentity& hashed) {
    const auto now = platform::identity_not_following_links(path);
    return now && *now == hashed;
}

// Whether `link`, made just now, names the file that was hashed. Adding the
// name moved its status-change time, so that time is left out here.
bool links_hashed_file(const fs::path& link, const platform::FileIdentity& hashed) {
    const auto linked = platform::identity_not_following_links(link);
    return linked && linked->device == hashed.device && linked->inode == hashed.inode && linked->size == hashed.size &&
           linked->modified_ns == hashed.modified_ns;
}

// The backup of a loose file the checks hashed. A hard link to that very file
// costs no write and keeps its bytes once the patch renames a new file over
// it or removes it; it is made only while the file is still in the state it
// was hashed in. Otherwise (the file changed; or linking refused: another
// file system, a file system without links, too many links) the file is read
// again and its bytes are written, provided they still hash to the entry's
// base_sha256.
Result<void> back_up_checked_file(const fs::path& backup_folder, const FileEntry& entry, const CheckedFile& previous,
                                  const fs::path& install_folder, std::vector<std::uint8_t>& buffer) {
    auto copy = fresh_name(backup_folder, entry.path);
    if (!copy) return fail(std::move(copy.error()));
    if (unchanged_since_hashed(previous.path, previous.identity) && platform::create_hard_link(previous.path, *copy)) {
        if (links_hashed_file(*copy, previous.identity)) return {};
        if (auto cleared = clear_name(*copy); !cleared) return cleared;
    }
    auto size = platform::read_file_into(previous.path, buffer);
    if (!size) return fail(io_error_at(previous.path, size.error()));
    const std::span<const std::uint8_t> bytes(buffer.data(), *size);
    if (auto base = check_base_hash(entry, install_folder, bytes); !base) return base;
    if (auto written = platform::write_file(*copy, bytes); !written) return fail(io_error_at(*copy, written.error()));
    return {};
}

Result<void> refuse_if_exists(const fs::path& folder) {
    if (!entry_exists(folder)) return {};
    return fail_message(fmt::format("{} exists: roll back or remove it first", utf8_lossy(folder.native())));
}

}  // namespace

std::string legacy_backup_name(ContentVersion version) {
    if (version.value == 1000) return "v10";
    return fmt::format("v10.{}", version.value - 1000);
}

Result<fs::path> free_backup_folder(const fs::path& install_folder, ContentVersion version) {
    const fs::path root = install_folder / patch_backup_folder;
    if (version.value >= 1000) {
        if (auto legacy = refuse_if_exists(root / legacy_backup_name(version)); !legacy) return fail(legacy.error());
    }
    fs::path folder = root / display_content_version(version);
    if (auto current = refuse_if_exists(folder); !current) return fail(current.error());
    return folder;
}

Result<void> write_file_with_parents(const fs::path& root, std::string_view relative,
                                     std::span<const std::uint8_t> bytes) {
    auto file = fresh_name(root, relative);
    if (!file) return fail(std::move(file.error()));
    if (auto written = platform::write_file(*file, bytes); !written) return fail(io_error_at(*file, written.error()));
    return {};
}

std::string created_list(const PatchPlan& plan) {
    std::string list;
    for (const PlannedWrite& write : plan.writes) {
        if (write.previous) continue;
        list += write.entry->path;
        list += '\n';
    }
    return list;
}

Result<void> write_patch_backup(const PatchPlan& plan, const fs::path& install_folder, const fs::path& backup_folder) {
    std::vector<std::uint8_t> buffer;  // only for files that cannot be linked
    for (const PlannedRemoval& removal : plan.removals) {
        if (auto saved = back_up_checked_file(backup_folder, *removal.entry, removal.previous, install_folder, buffer);
            !saved)
            return saved;
    }
    for (const PlannedWrite& write : plan.writes) {
        if (!write.previous) continue;
        if (auto saved = back_up_checked_file(backup_folder, *write.entry, *write.previous, install_folder, buffer);
            !saved)
            return saved;
    }

    std::error_code ec;
    fs::create_directories(backup_folder, ec);
    if (ec) return fail(io_error_at(backup_folder, ec));

    const fs::path version_file = install_folder / "content-version.txt";
    if (entry_exists(version_file)) {
        const fs::path copy = backup_folder / "content-version.txt";
        if (auto cleared = clear_name(copy); !cleared) return cleared;
        fs::copy_file(version_file, copy, ec);
        if (ec) return fail(io_error_at(copy, ec));
    }

    const fs::path created = backup_folder / "created.txt";
    if (auto cleared = clear_name(created); !cleared) return cleared;
    if (auto written = platform::write_file(created, as_bytes(created_list(plan))); !written)
        return fail(io_error_at(created, written.error()));
    return {};
}

}  // namespace mb
