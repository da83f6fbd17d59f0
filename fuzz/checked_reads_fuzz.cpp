// Every input is a file served as a patch manifest and as a pack table. The
// checked reads must accept it only under its own digest and return what the
// plain reader returns; every path a manifest brings must either be refused
// by the install path normaliser or come out unable to leave the install; and
// a table's ranges, applied to the same bytes as a pack, must never reach
// outside it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brondal-patch/path_resolver.hpp"
#include "feed/checked_reads.hpp"
#include "feed/expected_file.hpp"
#include "feed/manifest.hpp"
#include "feed/pack_member.hpp"
#include "feed/sha256.hpp"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// A normalised path stays inside the folder it is joined to.
void check_contained(std::string_view path) {
    auto normal = mb::normalize_relative_path(path);
    if (!normal) {
        const std::string text = mb::display_patch_error(normal.error());
        require(text == std::string(path) + ": invalid virtual path: " + std::string(path), "a refusal with another text");
        return;
    }
    const std::string& p = *normal;
    require(!p.empty() && p.front() != '/', "an empty or rooted path passed");
    require(p.find('\\') == std::string::npos && p.find(':') == std::string::npos, "a backslash or colon passed");
    std::size_t start = 0;
    while (true) {
        const std::size_t end = p.find('/', start);
        const std::string_view part = std::string_view(p).substr(start, end - start);
        require(!part.empty() && part != "..", "an empty or parent component passed");
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void fuzz_manifest(std::string_view document, const mb::Fetcher& fetch, const std::string& digest) {
    auto plain = mb::parse_patch_manifest(document);
    mb::PatchRef ref;
    ref.manifest = "patches/p/manifest.json";
    ref.sha256 = std::string(64, 'f');
    if (plain) {
        ref.id = plain->id;
        ref.version = plain->version;
        ref.base = plain->base;
    }
    auto wrong = mb::read_patch_manifest(ref, fetch);
    require(!wrong && mb::display_patch_error(wrong.error()) ==
                          "patches/p/manifest.json: downloaded manifest differs from the feed",
            "a manifest was read under another digest");

    ref.sha256 = digest;
    auto checked = mb::read_patch_manifest(ref, fetch);
    require(checked.has_value() == plain.has_value(), "the checked read and the plain reader disagree");
    if (!checked) return;
    require(*checked == *plain, "the checked read returned another patch");
    for (const mb::FileEntry& entry : checked->file) check_contained(entry.path);
    const auto expected = mb::expected_file_map({}, {&*checked, 1});
    require(expected.size() <= checked->file.size(), "the expected-file map grew");
}

void fuzz_pack_table(std::string_view document, const mb::Fetcher& fetch, const std::string& digest) {
    mb::PackRef ref{"packs/p.pack", digest, document.size(), "packs/p.table.json", digest};
    auto table = mb::read_pack_table(ref, fetch);
    require(table.has_value() == mb::parse_pack_table(document).has_value(), "the checked table read disagrees");
    if (!table) return;
    const auto pack = mb::as_bytes(document);
    for (const auto& [name, slice] : *table) {
        const bool inside = slice.len <= UINT64_MAX - slice.at && slice.at + slice.len <= pack.size();
        auto member = mb::extract_from_pack(pack, *table, name, slice.len);
        if (!inside)
            require(!member && mb::display_patch_error(member.error()) == "the pack has no file " + name,
                    "a range outside the pack was not refused as absent");
        if (member) require(mb::hash_bytes_sha256(*member) == name, "a member came out under another name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const std::string digest = mb::hash_bytes_sha256(document);
    const mb::Fetcher fetch = [document](std::string_view) -> mb::Result<mb::Bytes> {
        return mb::Bytes(document.begin(), document.end());
    };
    fuzz_manifest(document, fetch, digest);
    fuzz_pack_table(document, fetch, digest);
    return 0;
}
