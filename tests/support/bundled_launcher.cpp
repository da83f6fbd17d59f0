/*
 * Rewrites a launcher's bytes so that its need for the system zstd library names the bundle's own
 * library instead, and copies the system's zstd under that bundle name into a given folder. Used
 * together, they give a launcher that loads only when the loader is told that folder.
 */
#include "tests/support/bundled_launcher.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

#include "tests/support/release_builder.hpp"

namespace mb::test {

namespace fs = std::filesystem;

namespace {

// Same length, so the program's table of names keeps its layout.
constexpr std::string_view system_name("\0libzstd.so.1\0", 14);
// The NUL bytes on both sides make the search match the whole name only, and the equal size lets
// the name be replaced in place.
constexpr std::string_view bundle_name("\0libmbzstd.so\0", 14);
static_assert(system_name.size() == bundle_name.size());

// The first listed folder that holds libzstd.so.1, or nothing when none does.
std::optional<fs::path> system_library() {
    for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64",
                               "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu"}) {
        const auto library = fs::path(folder) / "libzstd.so.1";
        if (fs::exists(library)) return library;
    }
    return std::nullopt;
}

}  // namespace

std::string bundled_launcher_bytes(const fs::path& from) {
    std::string bytes = read_file(from);
    const auto at = bytes.find(system_name);
    if (at == std::string::npos) throw std::runtime_error(from.string() + " does not need libzstd.so.1");
    bytes.replace(at, bundle_name.size(), bundle_name);
    return bytes;
}

std::optional<std::string> place_bundle_library(const fs::path& library_folder) {
    const auto library = system_library();
    if (!library) return "no libzstd.so.1 of the system to bundle";
    fs::create_directories(library_folder);
    // The substring drops the two NUL bytes, leaving the file name the rewritten launcher asks
    // for.
    fs::copy_file(*library, library_folder / bundle_name.substr(1, bundle_name.size() - 2),
                  fs::copy_options::overwrite_existing);
    return std::nullopt;
}

}  // namespace mb::test
