#pragma once
// The install's patch cache: pack members still compressed, each in the file
// "patch-cache/<sha256 of its content>". A member enters only after it has
// decompressed to its size and digest, and is checked again on every read.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "brondal-patch/error.hpp"
#include "feed/bytes.hpp"

namespace mb {

inline constexpr std::string_view patch_cache_folder = "patch-cache";

// Checks the member, writes it to "<name>.part" beside its final place, then
// renames it over "<name>". A damaged member gives "file <name> is damaged"
// and writes nothing; a failed write or rename leaves the ".part" file.
Result<void> cache_store(const std::filesystem::path& install_folder, std::string_view name,
                         std::uint64_t expected_size, std::span<const std::uint8_t> compressed);

// The member's content, exactly `expected_size` bytes. A missing or unreadable
// file is Io with its path; a damaged one "file <name> is damaged" (it stays
// on disk until it is stored again).
Result<Bytes> cache_lookup(const std::filesystem::path& install_folder, std::string_view name,
                           std::uint64_t expected_size);

}  // namespace mb
