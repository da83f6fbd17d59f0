#pragma once
// The release feed (feed.json) and the base index, and the records inside them.
// Reading checks form only (types, presence, widths); names and paths are
// checked by whoever uses them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/patch_error.hpp"
#include "feed/content_version.hpp"
#include "feed/json_error.hpp"

namespace mb {

class JsonReader;

struct PackRef {
    std::string path;
    std::string sha256;
    std::uint64_t bytes = 0;
    std::string table;
    std::string table_sha256;
    friend bool operator==(const PackRef&, const PackRef&) = default;
};

struct BaseFile {
    std::string path;  // relative to the install folder, '/' between parts
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const BaseFile&, const BaseFile&) = default;
};

struct BaseRef {
    ContentVersion version;
    std::string index;
    std::string sha256;
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    PackRef pack;
    friend bool operator==(const BaseRef&, const BaseRef&) = default;
};

struct PatchRef {
    std::string id;
    ContentVersion version;  // what the patch produces
    ContentVersion base;     // what it applies over
    std::string manifest;
    std::string sha256;
    std::uint64_t bytes = 0;
    PackRef pack;
    friend bool operator==(const PatchRef&, const PatchRef&) = default;
};

struct ProgramRef {
    std::string version;  // a build's version text, not a content version
    std::vector<BaseFile> files;
    PackRef pack;
    friend bool operator==(const ProgramRef&, const ProgramRef&) = default;
};

struct Feed {
    std::uint32_t format = 0;
    std::string channel;
    ContentVersion latest;
    std::optional<BaseRef> base;
    std::vector<PatchRef> patches;  // feed order decides the patch chain
    std::optional<ProgramRef> program;
    std::optional<ProgramRef> launcher;
    friend bool operator==(const Feed&, const Feed&) = default;
};

struct BaseIndex {
    ContentVersion version;
    std::vector<BaseFile> files;
    friend bool operator==(const BaseIndex&, const BaseIndex&) = default;
};

// The whole buffer is one document; the error's text() is what callers wrap
// with the document's name.
JsonResult<Feed> parse_feed(std::string_view bytes);
JsonResult<BaseIndex> parse_base_index(std::string_view bytes);

// Steps of the two readers: each takes the reader before a value and leaves it
// after that value. The optional records read null as absent.
JsonResult<std::optional<BaseRef>> read_base_ref(JsonReader& reader);
JsonResult<std::vector<PatchRef>> read_patch_refs(JsonReader& reader);
JsonResult<std::optional<ProgramRef>> read_program_ref(JsonReader& reader);
JsonResult<PackRef> read_pack_ref(JsonReader& reader);
JsonResult<std::vector<BaseFile>> read_base_files(JsonReader& reader);

// The patches that bring an install from `from` to the feed's latest version,
// in application order; the pointers borrow from `feed`. Fails with "the {}
// feed has no patch from {} (it is at {})" naming the version reached, or with
// "the feed's patches loop" once every patch has been used.
Result<std::vector<const PatchRef*>> patch_chain(const Feed& feed, ContentVersion from);

}  // namespace mb
