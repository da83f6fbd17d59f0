#pragma once
// A launcher as a bundle ships it: it needs a library the system lacks, which
// the bundle carries in a folder of its own, so that it starts only through
// the dynamic loader told about that folder (--library-path).

#include <filesystem>
#include <optional>
#include <string>

namespace mb::test {

// Puts the bundle's library into `library_folder`: the system's zstd under a
// name of the bundle's own. The reason when it cannot be had here.
std::optional<std::string> place_bundle_library(const std::filesystem::path& library_folder);

// The bytes of the launcher `from` made to need the bundle's library in place
// of the system's zstd: it starts only where the loader is told that folder.
std::string bundled_launcher_bytes(const std::filesystem::path& from);

}  // namespace mb::test
