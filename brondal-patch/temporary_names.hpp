#pragma once
// The names a write goes through on its way to its target, judged folder by
// folder as a run writes. A release may hold a file named like another file's
// temporary ("x.patch-tmp" beside "x", "content-version.txt.patch-tmp"); a
// write never goes through such a name, and the clean-up of what a cut-off
// run left never removes one. A name shaped like a temporary of a file of
// another folder is no run's: it stays.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brondal-data/seeded_hash.hpp"

namespace mb {

// The longest name ext4, XFS and btrfs take, in bytes; exFAT and NTFS take
// 255 UTF-16 units, which no name of 255 bytes passes.
inline constexpr std::size_t max_name_bytes = 255;

// A key under which two names that some drive may take for one name are
// equal. ASCII letters are lowered; every other character, and the letters
// i, k and s (which "ı", "İ", "ſ" and the Kelvin sign reach by case), become
// one and the same mark. So it joins every pair of names that a drive which
// maps each letter to one letter ignoring case (exFAT, NTFS, FAT, casefolded
// ext4) takes for one, and more. It does not join what such a drive takes
// for one after Unicode normalisation (HFS+, APFS). "/" stays itself, so the
// key of a path is the keys of its names joined by "/".
std::string loose_name_key(std::string_view name);

// The n-th name a write of a file named `name` may go through:
// "<name>.patch-tmp", then "<name>.patch-tmp-1", "-2" and so on. Where that
// passes max_name_bytes, `name` is cut at the start of a character and marked
// with "~" and 12 hexadecimal digits of the SHA-256 of the whole name with A
// to Z lowered, before the same ending: so a temporary fits wherever its file
// does, and the clean-up still knows whose it is.
std::string temporary_candidate(std::string_view name, unsigned n);

// Whether `name` has the shape of a temporary_candidate of some name.
bool shaped_like_temporary(std::string_view name);

class TemporaryNames {
public:
    // Every path of the release, or nothing when they cannot be had.
    using ReleasePaths = std::function<std::optional<std::vector<std::string>>()>;

    // `root`: the install folder, below which every target lies.
    // `whole_release`: every name the release holds will be held here. When
    // not (an update, which reads only the manifests it applies), a candidate
    // where something already stands may be a file of the release that this
    // job does not know, or a temporary a cut-off run left: `rest` is asked
    // once for the release's other paths, and when they cannot be had, such
    // a candidate is passed over. Not for use on two threads at once.
    TemporaryNames(std::filesystem::path root, bool whole_release, ReleasePaths rest = {});

    // Holds every component of a release path ("." ones aside) in the folder
    // it lies in; its last is a file's name. A refused path is skipped.
    void hold(std::string_view release_path);

    // Where a write to `target` goes first: the first temporary_candidate
    // that is no name the release holds in the target's folder (in any
    // spelling a drive may join, of the folder and of the name), nor, where
    // something stands at it, one the release holds in any folder (a folder
    // link inside the install may lead there). Knowing only part of the
    // release, a candidate where something stands is asked about first.
    std::filesystem::path temporary_for(const std::filesystem::path& target);

private:
    // Keys are kept as a digest of 64 bits: two keys that share one only
    // make a name held that is not, which passes over a candidate more.
    using Keys = std::unordered_set<std::uint64_t>;

    // The loose key of `folder`'s path below the root; none when it does not
    // lie below it.
    std::optional<std::string> folder_key(const std::filesystem::path& folder) const;
    bool held_in(const std::optional<std::string>& folder, std::string_view name) const;
    // Whether the candidate must be passed over for what stands at it.
    bool in_the_way(const std::optional<std::string>& folder, const std::filesystem::path& candidate);

    std::filesystem::path root_;
    bool whole_release_;
    ReleasePaths rest_;
    Keys paths_;  // loose keys of every path of the release and of each folder on its way
    Keys names_;  // loose keys of every component, in whatever folder
};

// The release's entries in one folder of the install, gathered from every
// spelling of the folder that reaches it, for the clean-up of what cut-off
// runs left there.
class ReleaseFolder {
public:
    // `root`: the install folder itself, where the version file is written.
    explicit ReleaseFolder(bool root) : root_(root) {}

    // An entry of the release in this folder: a file, or a folder on the way
    // to one.
    void add(std::string_view name, bool file);

    // Whether `name`, which the folder lists, is a temporary a run may have
    // left here (of a file of the release in this folder, or of the version
    // file in the install folder) and no entry of the release. An entry of
    // the release whose name a drive may take for `name` keeps it, unless
    // the folder lists that entry apart (`listed`), or neither the drive
    // (`stands`) nor a lookup that ignores the case of A to Z leads from it
    // to `name`, or the release holds only a folder there and `name` is a
    // plain file (`a_file`), which no run makes of a folder.
    bool is_leftover(std::string_view name, bool a_file, const std::function<bool(const std::string&)>& listed,
                     const std::function<bool(const std::string&)>& stands) const;

private:
    bool written_here(std::string_view name) const;

    bool root_;
    std::unordered_set<std::string, SeededHash, std::equal_to<>> files_;  // A to Z lowered
    struct Entry {
        std::string name;  // as the release spells it
        bool file = false;  // a file of the release, not only a folder on the way to one
    };
    // Every entry by its loose key.
    std::unordered_map<std::string, std::vector<Entry>, SeededHash, std::equal_to<>> entries_;
    // The files whose temporaries are cut to fit, by the mark they carry.
    mutable std::optional<std::unordered_map<std::string, std::vector<std::string>, SeededHash, std::equal_to<>>>
        marked_;
};

}  // namespace mb
