#pragma once
// Patch application: one manifest carried out on an install, every check
// first, then a backup, then the writes (each by rename), the removals and
// the new content version.

#include <filesystem>
#include <memory>

#include "brondal-patch/temporary_names.hpp"
#include "error/patch_error.hpp"
#include "feed/manifest.hpp"
#include "feed/transfer.hpp"

namespace mb {

// Brings the install from `patch.base` to `patch.version`. Every check runs
// before the first change; a patch already applied is confirmed without
// writing. Sends no events. The new content comes from the patch cache of
// `context`, so fetch_packs must have run.
Result<void> apply_patch(const Patch& patch, const std::filesystem::path& install_folder, const JobContext& context);

// The same, its writes going through names that `release_names` does not
// hold (the patch's own paths are added to it).
Result<void> apply_patch(const Patch& patch, const std::filesystem::path& install_folder, const JobContext& context,
                         const std::shared_ptr<TemporaryNames>& release_names);

// "<path> cannot be replaced (is a client running?): <system error>".
PatchError cannot_replace_error(const std::filesystem::path& path, IoCause cause);

}  // namespace mb
