#pragma once
// The install's patch cache: pack members still compressed, each in the file
// "patch-cache/<sha256 of its content>". A member enters only after it has
// decompressed to its size and digest, and is checked again on every read.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "error/patch_error.hpp"
#include "feed/bytes.hpp"
#include "feed/pack_member.hpp"

namespace mb {

inline constexpr std::string_view patch_cache_folder = "patch-cache";

// Checks the member, writes it to "<name>.part" beside its final place, then
// renames it over "<name>". A damaged member gives "file <name> is damaged"
// and writes nothing; a failed write or rename leaves the ".part" file.
Result<void> cache_store(const std::filesystem::path& install_folder, std::string_view name,
                         std::uint64_t expected_size, std::span<const std::uint8_t> compressed);

// The same, checking the member in memory `scratch` keeps for the next one.
Result<void> cache_store(const std::filesystem::path& install_folder, std::string_view name,
                         std::uint64_t expected_size, std::span<const std::uint8_t> compressed,
                         MemberScratch& scratch);

// The member's content, exactly `expected_size` bytes. A missing or unreadable
// file is Io with its path; a damaged one "file <name> is damaged" (it stays
// on disk until it is stored again).
Result<Bytes> cache_lookup(const std::filesystem::path& install_folder, std::string_view name,
                           std::uint64_t expected_size);

// What a run of cache reads reuses: room for the cached file and for its content.
struct CacheScratch {
    Bytes compressed;
    MemberScratch content;
};

// cache_lookup with the file and its content in `scratch`: the content lives
// until the scratch's next use.
Result<std::span<const std::uint8_t>> cache_lookup(const std::filesystem::path& install_folder,
                                                   std::string_view name, std::uint64_t expected_size,
                                                   CacheScratch& scratch);

}  // namespace mb
