#pragma once
// Builds a release folder as a release server would hold it: content files as
// zstd members named by their SHA-256, packs with their tables, the base index,
// patch manifests, program and launcher entries, and feed.json with its
// Ed25519 signature. Serve the folder directly or through TestHttpServer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/manifest.hpp"
#include "feed/records.hpp"
#include "tests/support/signing.hpp"

namespace mb::test {

// One file of an install: its path and its whole content.
struct ReleaseFile {
    std::string path;
    std::string content;
};

struct PatchEntrySpec {
    PatchEntrySpec(std::string path_, std::string content_, FileKind kind_ = FileKind::New,
                   std::optional<std::string> base_sha256_ = std::nullopt, std::string source_ = {})
        : path(std::move(path_)), kind(kind_), content(std::move(content_)), base_sha256(std::move(base_sha256_)),
          source(std::move(source_)) {}

    std::string path;
    FileKind kind = FileKind::New;
    std::string content;  // the new content; not stored for Removed
    std::optional<std::string> base_sha256;
    std::string source;
};

struct PatchSpec {
    std::string id;
    std::uint32_t base = 1000;
    std::uint32_t version = 1001;
    std::vector<PatchEntrySpec> entries;
};

struct BaseSpec {
    std::uint32_t version = 1000;
    std::vector<ReleaseFile> files;
};

struct BuildSpec {
    std::string version = "1.0.0";
    std::vector<ReleaseFile> files;
};

struct ReleaseSpec {
    std::uint32_t format = 3;
    std::string channel = "live";
    std::optional<std::uint32_t> latest;  // none: the last patch's version, else the base's, else 1000
    std::optional<BaseSpec> base;
    std::vector<PatchSpec> patches;
    std::optional<BuildSpec> program;
    std::optional<BuildSpec> launcher;
    int zstd_level = 3;
};

struct BuiltRelease {
    std::filesystem::path folder;
    Feed feed;              // what feed.json says
    std::string feed_json;  // its exact bytes
};

// Writes the whole release into `folder` (created when missing). Names:
// base/index.json, base/files.pack, base/files.table.json;
// patches/<id>/manifest.json, patches/<id>/files.pack, patches/<id>/files.table.json;
// program/... and launcher/... alike.
BuiltRelease build_release(const std::filesystem::path& folder, const ReleaseSpec& spec, const TestSigner& signer);

// Writes `feed` as feed.json into `folder` and signs it; returns the bytes written.
std::string write_signed_feed(const std::filesystem::path& folder, const Feed& feed, const TestSigner& signer);

// JSON in the object form of each record.
std::string feed_json(const Feed& feed);
std::string base_index_json(const BaseIndex& index);
std::string manifest_json(const Patch& patch);
std::string pack_table_json(const PackTable& table);
std::string json_string(std::string_view text);

// One zstd frame holding `content`, with its size declared in the header
// (or left undeclared, as a streaming compressor writes it).
std::string zstd_frame(std::string_view content, int level = 3);
std::string zstd_frame_without_size(std::string_view content, int level = 3);

std::string sha256_of(std::string_view bytes);

// `size` bytes that differ from run to run of `seed` but never between runs.
std::string patterned_content(std::size_t size, std::uint32_t seed = 1);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace mb::test
