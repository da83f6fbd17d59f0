#pragma once
// A launcher as a bundle ships it: it needs a library the system lacks, which
// the bundle carries in a folder of its own, so that it starts only through
// the dynamic loader told about that folder (--library-path).

#include <filesystem>
#include <optional>
#include <string>

namespace mb::test {

// Writes a copy of the launcher `from` to `to` that needs the bundle's library
// instead of the system's zstd, and that library into `library_folder`. The
// reason when it cannot be made here (no system zstd library found).
std::optional<std::string> make_bundled_launcher(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const std::filesystem::path& library_folder);

// The bytes of such a copy, for a release's launcher entry.
std::string bundled_launcher_bytes(const std::filesystem::path& from);

}  // namespace mb::test
