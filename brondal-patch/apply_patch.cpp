#include "brondal-patch/apply_patch.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brondal-data/wdf_archive.hpp"
#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/install_writes.hpp"
#include "brondal-patch/patch_backup.hpp"
#include "brondal-patch/patch_plan.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "brondal-patch/work_folders.hpp"
#include "feed/bytes.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// Opens "data.wdf", then "q7.wdf", as far as the install has them.
Result<void> open_archives(InstallPathResolver& resolver) {
    for (const std::string_view name : std::array<std::string_view, 2>{"data.wdf", "q7.wdf"}) {
        auto found = resolve_install_path(resolver, name);
        if (!found) return fail(std::move(found.error()));
        if (!*found) continue;
        auto archive = open_wdf_archive(name, **found);
        if (!archive) return fail(std::move(archive.error()));
        resolver.archives.push_back(std::move(*archive));
    }
    return {};
}

// The install already claims the patch's version: every loose file must say so.
Result<void> confirm_applied(const Patch& patch, InstallPathResolver& resolver) {
    for (const FileEntry& entry : patch.file) {
        auto found = resolve_install_path(resolver, entry.path);
        if (!found) return fail(std::move(found.error()));
        bool differs = false;
        if (entry.kind == FileKind::Removed) {
            differs = found->has_value();
        } else if (!*found) {
            differs = true;
        } else {
            auto digest = hash_install_file_sha256(**found);
            if (!digest) return fail(std::move(digest.error()));
            differs = *digest != entry.sha256;
        }
        if (differs)
            return fail_message(fmt::format("{} is at {} but {} differs; roll back and reapply",
                                            display_path(resolver.root),
                                            display_content_version(patch.version), entry.path));
    }
    return {};
}

// Finds files that cannot be replaced or removed now (a running client), and
// anything but a file or a link where a file goes (a folder, say), before
// anything is changed.
Result<void> preflight(const PatchPlan& plan) {
    const auto check = [](const fs::path& target) -> Result<void> {
        auto present = platform::file_or_link_at(target);
        if (!present) return fail(io_error_at(target, present.error()));
        if (!*present) return {};
        if (auto replaceable = platform::check_replaceable(target); !replaceable)
            return fail(cannot_replace_error(target, IoCause::from_error_code(replaceable.error())));
        return {};
    };
    for (const PlannedWrite& write : plan.writes) {
        if (auto ok = check(write.target); !ok) return ok;
    }
    for (const PlannedRemoval& removal : plan.removals) {
        if (auto ok = check(removal.target); !ok) return ok;
    }
    return {};
}

// Through a resolver of its own: the one that planned has not seen the
// backup that was written since.
Result<void> carry_out(const PatchPlan& plan, const fs::path& install_folder, InstallAccess access,
                       const std::shared_ptr<TemporaryNames>& names) {
    InstallPathResolver resolver(install_folder, access);
    resolver.temporaries = names;
    for (const PlannedWrite& write : plan.writes) {
        if (auto written = write_install_file(resolver, write.target, write.content); !written) return written;
    }
    for (const PlannedRemoval& removal : plan.removals) {
        if (auto removed = remove_install_file(resolver, removal.target); !removed) return removed;
    }
    return {};
}

}  // namespace

PatchError cannot_replace_error(const fs::path& path, IoCause cause) {
    return PatchError::message(
        fmt::format("{} cannot be replaced (is a client running?): {}", display_path(path), display_io_cause(cause)));
}

Result<void> apply_patch(const Patch& patch, const fs::path& install_folder, const JobContext& context) {
    // Knowing only its own names, a name where something stands may be a
    // file of the base, so no write goes through it either.
    return apply_patch(patch, install_folder, context, std::make_shared<TemporaryNames>(install_folder, false));
}

Result<void> apply_patch(const Patch& patch, const fs::path& install_folder, const JobContext& context,
                         const std::shared_ptr<TemporaryNames>& names) {
    auto installed = read_content_version(install_folder);
    if (!installed) return fail(std::move(installed.error()));

    // The archive files stay open until the resolver goes, on every way out.
    InstallPathResolver resolver(install_folder, context.install_access);
    if (auto opened = open_archives(resolver); !opened) return opened;

    if (*installed == patch.version) return confirm_applied(patch, resolver);
    if (*installed != patch.base)
        return fail_message(fmt::format("{} is content version {}; {} applies over {}", display_path(install_folder),
                                        display_content_version(*installed), patch.id,
                                        display_content_version(patch.base)));

    auto backup_folder = free_backup_folder(install_folder, patch.version);
    if (!backup_folder) return fail(std::move(backup_folder.error()));

    std::vector<std::string_view> paths;
    paths.reserve(patch.file.size());
    for (const FileEntry& entry : patch.file) paths.push_back(entry.path);
    if (auto kept_apart = refuse_paths_into_work_folders(install_folder, paths); !kept_apart) return kept_apart;

    auto plan = plan_patch(patch, resolver, context);
    if (!plan) return fail(std::move(plan.error()));
    if (auto ready = preflight(*plan); !ready) return ready;

    // From here on the backup folder exists, so an interrupted run blocks the
    // next attempt at this version instead of patching a half-patched install.
    if (auto saved = write_patch_backup(*plan, install_folder, *backup_folder); !saved) return saved;
    for (const std::string_view path : paths) names->hold(path);
    if (auto done = carry_out(*plan, install_folder, context.install_access, names); !done) return done;

    const std::string version_text =
        fmt::format("{}\r\n{}\r\n", display_content_version(patch.version), patch.id);
    const fs::path version_file = install_folder / "content-version.txt";
    return write_replace_via(version_file, names->temporary_for(version_file), as_bytes(version_text));
}

}  // namespace mb
