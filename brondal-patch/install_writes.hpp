#pragma once
// Writing and removing install files through the job's view of the install,
// so that what the view remembers follows what the job changes, also while
// the writes it hands to other threads are in flight.

#include <cstdint>
#include <filesystem>
#include <span>

#include "brondal-patch/path_resolver.hpp"
#include "error/patch_error.hpp"

namespace mb {

// A file made ready to be written.
struct PreparedFile {
    // Counted as written from now on (see prepare_file).
    bool counted = false;
    // The name the write goes through (see TemporaryNames).
    std::filesystem::path temporary;
};

// Makes the folders leading to `target` (a path resolve_or_join gave) that
// are not there yet; a failure is Io with the folder of `target`. Then, when
// nothing or a file stands at `target`, the resolver counts a file there from
// now on and its temporary as gone, and `counted` is set: the caller writes
// it through `temporary`, on any thread, before the job looks there or below
// again. When anything else stands there (a folder, a device), or a name
// that differs only in letter case stands beside it, it is not counted and
// the resolver asks the system about that name again later: the write is the
// caller's to do on the job's thread before it goes on, whatever it leads to.
Result<PreparedFile> prepare_file(InstallPathResolver& resolver, const std::filesystem::path& target);

// The name a write to `target` goes through (see TemporaryNames): the plain
// temporary when the resolver holds no release names.
std::filesystem::path temporary_for(const InstallPathResolver& resolver, const std::filesystem::path& target);

// prepare_file, then the write through its temporary.
Result<void> write_install_file(InstallPathResolver& resolver, const std::filesystem::path& target,
                                std::span<const std::uint8_t> bytes);

// Where a file is to be written at `target` and a folder stands there that
// holds nothing but empty folders (made by a run cut off before it wrote
// into them), removes them, so that the write goes through. Anything else
// stays, and fails the write with its own error.
void clear_empty_folders_at(InstallPathResolver& resolver, const std::filesystem::path& target);

// Removes the entry at `target` (a file or a link, never a folder), then the
// folders that leaves empty up to the install folder, which stays. A failure
// to remove is Io with `target`; the folders are pruned silently.
Result<void> remove_install_file(InstallPathResolver& resolver, const std::filesystem::path& target);

}  // namespace mb
