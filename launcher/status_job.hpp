#pragma once
// How far the install is from the newest release, and what bringing it there
// would download. Reads the feed and the install; changes nothing.

#include <filesystem>
#include <span>

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"
#include "feed/expected_file.hpp"

namespace mb {

struct BaseFile;
struct JobContext;

// Sends no events: the program-file check runs with silent_notify.
Result<InstallStatus> status_job(const JobContext& context);

// True when the folder holds no install yet: no "content-version.txt" entry and
// no "q7.wdf" in any letter case.
Result<bool> read_install_state(const std::filesystem::path& install_folder);

// Every program file must be present with its digest; of two paths that differ
// only in A to Z case, the later one wins.
ExpectedFileMap program_file_map(std::span<const BaseFile> files);

}  // namespace mb
