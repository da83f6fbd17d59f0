#pragma once
// File digests, replacement by rename, and the install's content-version file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/patch_error.hpp"
#include "feed/content_version.hpp"
#include "platform/files.hpp"

namespace mb {

// The SHA-256 digest text of the file's contents, read in 1 MiB blocks.
// Only a file is read (after following links); anything else fails.
Result<std::string> hash_file_sha256(const std::filesystem::path& path);

// The same for a path of the install, where a FIFO or a device can have been
// put: nullopt for anything but a file, which then differs from every digest.
Result<std::optional<std::string>> hash_install_file_sha256(const std::filesystem::path& path);

// The same for a file already open, from where it stands to its end; `path`
// only names it in errors.
Result<std::string> hash_open_file_sha256(platform::ReadOnlyFile& file, const std::filesystem::path& path);

// The temporary sibling a replacement is written to: ".patch-tmp" added after
// the whole file name, so the rename never leaves the folder.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Puts `bytes` in the place of `target` so that it is always either the old
// file or the whole new one. The target's folder must exist. A failed write
// names the temporary file, a failed rename the target; either way the
// temporary file is gone afterwards.
Result<void> write_replace_via_temp(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
Result<void> write_replace_via_temp(const std::filesystem::path& target, std::string_view bytes);

// The same through `temporary`, a name in the target's folder.
Result<void> write_replace_via(const std::filesystem::path& target, const std::filesystem::path& temporary,
                               std::span<const std::uint8_t> bytes);

// The version that the first line of "content-version.txt" in the install
// folder names; 1000 when the file does not exist.
Result<ContentVersion> read_content_version(const std::filesystem::path& install_folder);

}  // namespace mb
