#pragma once
// Reading the game's WDF archives ("data.wdf", "q7.wdf"). They are never
// written: a loose file of the same virtual path shadows a member.
//
// Layout, all integers unsigned 32-bit little-endian: a 12-byte header
// (signature "PFDW", entry count, directory offset), then anywhere in the file
// a directory of 16-byte entries (uid, offset, size, extra).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brondal-data/wdf_entry_table.hpp"
#include "brondal-data/wdf_error.hpp"
#include "error/patch_error.hpp"
#include "platform/files.hpp"

namespace mb {

inline constexpr std::uint32_t wdf_signature = 0x57444650;         // "PFDW" in file order
inline constexpr std::uint32_t wdf_max_entries = 4'194'304;        // a directory of at most 64 MiB
inline constexpr std::uint32_t wdf_max_member_size = 134'217'728;  // 128 MiB

struct WdfArchive {
    std::filesystem::path archive_path;  // names the archive in I/O errors
    platform::ReadOnlyFile handle;       // open for member reads until the archive is dropped
    WdfEntryTable entries;
};

// `name` is the archive's file name as it was looked up and names it in
// format errors; `path` is the file itself.
Result<WdfArchive> open_wdf_archive(std::string_view name, const std::filesystem::path& path);

// The member filed under `uid` in the first archive that has one, or nullopt
// when none does. `entry_path` only names the file in the size error.
Result<std::optional<std::vector<std::uint8_t>>> read_wdf_member(std::span<const WdfArchive> archives,
                                                                 std::uint32_t uid, std::string_view entry_path);

}  // namespace mb
