#pragma once
// The read-only half of patch application: every entry of a manifest checked
// against the install and turned into a planned write or removal, before
// anything on disk changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/patch_error.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "feed/bytes.hpp"
#include "feed/manifest.hpp"
#include "feed/transfer.hpp"
#include "platform/files.hpp"

namespace mb {

// Largest loose file or archive member a patch reads to compare with.
inline constexpr std::uint64_t patch_file_limit = 134'217'728;  // 128 MiB

// A loose file as it was when it was read and hashed for the checks. Its
// bytes are not kept: the backup links this very file while its identity is
// unchanged, and otherwise reads it again and writes it only when it still
// hashes to the entry's base_sha256.
struct CheckedFile {
    std::filesystem::path path;            // the resolved file
    platform::FileIdentity identity;       // as it was opened for the checks
};

struct PlannedWrite {
    std::filesystem::path target;          // where the new content goes
    Bytes content;                         // the new content
    const FileEntry* entry = nullptr;
    std::optional<CheckedFile> previous;   // the loose file before the patch; none when there was none
};

struct PlannedRemoval {
    std::filesystem::path target;          // the resolved file
    const FileEntry* entry = nullptr;
    CheckedFile previous;
};

// Both lists in manifest order. The entries point into the manifest planned.
struct PatchPlan {
    std::vector<PlannedWrite> writes;
    std::vector<PlannedRemoval> removals;
};

// "<install folder>: <path> is not the file the patch was built from" unless
// the bytes hash to the entry's base_sha256; an entry without one never matches.
Result<void> check_base_hash(const FileEntry& entry, const std::filesystem::path& install_folder,
                             std::span<const std::uint8_t> bytes);
// The same for bytes whose digest text is `sha256`.
Result<void> check_base_digest(const FileEntry& entry, const std::filesystem::path& install_folder,
                               std::string_view sha256);

// Examines every entry of `patch` in manifest order and stops at the first
// that fails. New content comes from the patch cache of `context`; a file that
// exists only inside one of the resolver's archives is read from there.
Result<PatchPlan> plan_patch(const Patch& patch, InstallPathResolver& resolver, const JobContext& context);

}  // namespace mb
