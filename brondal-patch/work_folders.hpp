#pragma once
// The launcher's work folders ("patch-cache", "patch-backup") lie in the
// install folder and go with all they hold: a release path never leads into
// one.

#include <filesystem>
#include <span>
#include <string_view>

#include "error/patch_error.hpp"

namespace mb {

// Refuses, as resolve_install_path does, a release path that reaches a work
// folder ("patch-cache", "patch-backup") by a spelling the drive takes for
// the work folder's own name, before anything changes: a remembered absence
// does not tell, since the job makes the work folder later. The drive is
// asked: the work folder is made for the question where it is missing (and
// the install folder with it), and whatever was made for it is removed
// again. Only paths whose first folder's name may be taken for a work
// folder's (loose_name_key) cost anything. `paths` as the release lists them.
Result<void> refuse_paths_into_work_folders(const std::filesystem::path& install_folder,
                                            std::span<const std::string_view> paths);

}  // namespace mb
