#include "brondal-patch/patch_backup.hpp"

#include <algorithm>
#include <system_error>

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
    std::string joined(relative);
    std::ranges::replace(joined, '\\', '/');
    const fs::path file = root / joined;
    const fs::path parent = file.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(io_error_at(parent, ec));
    if (auto written = platform::write_file(file, bytes); !written) return fail(io_error_at(file, written.error()));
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
    for (const PlannedRemoval& removal : plan.removals) {
        if (auto saved = write_file_with_parents(backup_folder, removal.entry->path, removal.previous); !saved)
            return saved;
    }
    for (const PlannedWrite& write : plan.writes) {
        if (!write.previous) continue;
        if (auto saved = write_file_with_parents(backup_folder, write.entry->path, *write.previous); !saved)
            return saved;
    }

    std::error_code ec;
    fs::create_directories(backup_folder, ec);
    if (ec) return fail(io_error_at(backup_folder, ec));

    const fs::path version_file = install_folder / "content-version.txt";
    if (entry_exists(version_file)) {
        const fs::path copy = backup_folder / "content-version.txt";
        if (auto copied = platform::copy_file_replacing(version_file, copy); !copied)
            return fail(io_error_at(copy, copied.error()));
    }

    const fs::path created = backup_folder / "created.txt";
    if (auto written = platform::write_file(created, as_bytes(created_list(plan))); !written)
        return fail(io_error_at(created, written.error()));
    return {};
}

}  // namespace mb
