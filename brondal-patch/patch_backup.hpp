#pragma once
// The backup a patch leaves under "patch-backup/<version>" before it changes
// the install: the previous content of every file it replaces or removes,
// the old "content-version.txt", and "created.txt" listing the files it adds.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "error/patch_error.hpp"
#include "brondal-patch/patch_plan.hpp"
#include "feed/content_version.hpp"

namespace mb {

inline constexpr std::string_view patch_backup_folder = "patch-backup";

// The name older launchers gave the backup folder: "v10" for 1000, else
// "v10." and the version less 1000 ("v10.21" for 1021).
std::string legacy_backup_name(ContentVersion version);

// The backup folder of `version`, provided neither it nor its legacy name
// exists yet; otherwise "<path> exists: roll back or remove it first".
Result<std::filesystem::path> free_backup_folder(const std::filesystem::path& install_folder,
                                                 ContentVersion version);

// Writes `bytes` at `relative` (as written in a manifest, with "\" taken as a
// separator) under `root`, creating the folders on the way. Whatever stood at
// that name is removed first, never written into.
Result<void> write_file_with_parents(const std::filesystem::path& root, std::string_view relative,
                                     std::span<const std::uint8_t> bytes);

// The manifest path of every planned write without a previous file, each
// followed by a line feed, in manifest order.
std::string created_list(const PatchPlan& plan);

// Fills `backup_folder` for `plan`: each loose file the plan replaces or
// removes is backed up by a hard link to that very file while it is still the
// file the checks hashed, else by its bytes. The install itself is not touched.
Result<void> write_patch_backup(const PatchPlan& plan, const std::filesystem::path& install_folder,
                                const std::filesystem::path& backup_folder);

}  // namespace mb
