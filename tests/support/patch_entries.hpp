#pragma once
// Short forms of the entries a test patch is made of: the release tests of
// the jobs and of the launcher as a whole describe their patches with them.

#include <string>
#include <string_view>
#include <utility>

#include "tests/support/release_builder.hpp"

namespace mb::test {

inline PatchEntrySpec new_file(std::string path, std::string content) {
    return PatchEntrySpec(std::move(path), std::move(content));
}

// `before` is the content the patch was built against.
inline PatchEntrySpec changed_file(std::string path, FileKind kind, std::string content, std::string_view before) {
    return PatchEntrySpec(std::move(path), std::move(content), kind, sha256_of(before));
}

inline PatchEntrySpec removed_file(std::string path, std::string_view before) {
    return PatchEntrySpec(std::move(path), "", FileKind::Removed, sha256_of(before));
}

}  // namespace mb::test
