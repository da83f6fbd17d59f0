#pragma once
// Patch manifests and pack tables as read from their JSON. The checked reads
// that fetch them and compare their digests build on these.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/content_version.hpp"
#include "feed/json_error.hpp"

namespace mb {

class JsonReader;

enum class FileKind : std::uint8_t { New = 0, Merged = 1, Replaced = 2, Removed = 3 };

struct FileEntry {
    std::string path;  // as written in the manifest
    FileKind kind = FileKind::New;
    std::string source;
    std::uint64_t bytes = 0;  // size of the new content
    std::string sha256;       // of the new content; also its member name in the pack
    std::vector<std::string> sections;
    std::optional<std::string> base_sha256;  // of the file the patch was built from
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Patch {
    std::string id;
    ContentVersion version;  // what the patch produces
    ContentVersion base;     // what it applies over
    std::vector<FileEntry> file;
    friend bool operator==(const Patch&, const Patch&) = default;
};

// A member's byte range in its pack.
struct Slice {
    std::uint64_t at = 0;
    std::uint64_t len = 0;
    friend bool operator==(const Slice&, const Slice&) = default;
};

// Member name -> range, ordered by the unsigned bytes of the name.
using PackTable = std::map<std::string, Slice, std::less<>>;

// Unknown top-level members of a manifest are skipped; nowhere else.
JsonResult<Patch> parse_patch_manifest(std::string_view bytes);
// A repeated member name keeps the later range.
JsonResult<PackTable> parse_pack_table(std::string_view bytes);

// Steps of the manifest reader.
JsonResult<std::vector<FileEntry>> read_file_entries(JsonReader& reader);
JsonResult<FileKind> read_file_kind(JsonReader& reader);
std::optional<FileKind> file_kind_from_name(std::string_view name);
// "unknown variant `{}`, expected one of `new`, `merged`, `replaced`, `removed`".
JsonError unknown_file_kind_error(std::string_view name);
JsonResult<std::vector<std::string>> read_string_list(JsonReader& reader);
JsonResult<std::optional<std::string>> read_optional_string(JsonReader& reader);

}  // namespace mb
