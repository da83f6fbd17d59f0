#pragma once
// What an install must hold at each path, built from the base index and the
// manifests; verification and pack fetching consume it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mb {

struct BaseFile;
struct Patch;

struct ExpectedFile {
    std::string path;                   // as written in the record that set it
    std::optional<std::string> sha256;  // none: the file must be absent
    std::uint64_t bytes = 0;            // 0 when the file must be absent
    friend bool operator==(const ExpectedFile&, const ExpectedFile&) = default;
};

// Keyed by expected_file_key(path); std::string orders keys by unsigned bytes.
using ExpectedFileMap = std::map<std::string, ExpectedFile>;

// The path with only A to Z lowered; every other byte is kept as it is.
std::string expected_file_key(std::string_view path);

// Base files first, then every manifest entry in order; a later record for the
// same key replaces the whole value. Nothing is checked here.
ExpectedFileMap expected_file_map(std::span<const BaseFile> base_files, std::span<const Patch> manifests);

}  // namespace mb
