#pragma once
// The names that writes handed to other threads may still be working at, so
// that a write that would meet one of them waits until they are done.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "brondal-data/seeded_hash.hpp"

namespace mb {

// Which folder a path reaches: its device and inode.
using FolderId = std::pair<std::uint64_t, std::uint64_t>;

// The identity of the folder at `folder`, following links; none when no
// folder stands there.
std::optional<FolderId> folder_id(const std::filesystem::path& folder);

// The names that writes handed to the pool may still be working at, their
// targets and temporaries, by what they reach rather than by how the path is
// spelled: two paths reach one file through a folder link inside the
// install, or, on a file system that ignores letter case, in two spellings.
// So each is kept twice: as its folder's identity with the name's loose key,
// and as its whole path's loose key (exFAT gives two spellings of one folder
// two inode numbers, and takes "Ä" for "ä"). Where the system tells letter
// case apart the second only makes writes wait that need not.
class InFlight {
public:
    explicit InFlight(const std::filesystem::path& root) : root_(root) {}

    // `target` has its folder already; `temporary` is the name its write goes through.
    void add(const std::filesystem::path& target, const std::filesystem::path& temporary);
    void clear();

    // Whether a write at `target` would meet one of them by the folders it
    // reaches: the same file, its temporary, or a file standing where one of
    // target's folders goes. Its letters were matched by may_meet before it
    // was resolved: resolve_or_join keeps them but for letter case.
    bool meets(const std::filesystem::path& target);

    // The same by the letters of a release path alone (normalised, without
    // "." components), before it is resolved: resolving may read a listing
    // again, which must not show a write half done. A file standing where
    // one of its folders goes counts too.
    bool may_meet(std::string_view path) const;

private:
    std::size_t first_component(std::string_view text) const;
    // No folder goes while writes are in flight, so what is found stays true
    // until they are done.
    std::optional<FolderId> known_folder(const std::filesystem::path& folder);

    const std::filesystem::path& root_;
    std::unordered_set<std::string, SeededHash, std::equal_to<>> reached_;
    std::unordered_set<std::string, SeededHash, std::equal_to<>> spelled_;
    std::unordered_map<std::string, FolderId, SeededHash, std::equal_to<>> folders_;
};

}  // namespace mb
