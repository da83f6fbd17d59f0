/*
 * Builds the map of what each install path must hold. Keys lower only A to Z, so paths that differ
 * only in ASCII case share one entry. A later record overwrites an earlier one, so a manifest
 * entry replaces a base file, and a Removed entry leaves no digest and 0 bytes.
 */
#include "feed/expected_file.hpp"

#include "feed/manifest.hpp"
#include "feed/records.hpp"

namespace mb {

std::string expected_file_key(std::string_view path) {
    std::string key(path);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

ExpectedFileMap expected_file_map(std::span<const BaseFile> base_files, std::span<const Patch> manifests) {
    ExpectedFileMap map;
    auto put = [&](const std::string& path, ExpectedFile value) { map.insert_or_assign(expected_file_key(path), std::move(value)); };
    for (const BaseFile& file : base_files) put(file.path, ExpectedFile{file.path, file.sha256, file.bytes});
    for (const Patch& patch : manifests) {
        for (const FileEntry& entry : patch.file) {
            if (entry.kind == FileKind::Removed) put(entry.path, ExpectedFile{entry.path, std::nullopt, 0});
            else put(entry.path, ExpectedFile{entry.path, entry.sha256, entry.bytes});
        }
    }
    return map;
}

}  // namespace mb
