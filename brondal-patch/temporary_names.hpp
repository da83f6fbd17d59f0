#pragma once
// The names a write goes through on its way to its target. A release may
// hold a file named like another file's temporary ("x.patch-tmp" beside "x",
// "content-version.txt.patch-tmp"); a write never goes through such a name,
// and the clean-up of what a cut-off run left never removes one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brondal-data/seeded_hash.hpp"

namespace mb {

// A key under which two names that some drive may take for one name are
// equal. ASCII letters are lowered; every other character, and the letters
// i, k and s (which "ı", "İ", "ſ" and the Kelvin sign reach by case), become
// one and the same mark. So it joins every pair of names that a drive which
// maps each letter to one letter ignoring case (exFAT, NTFS, FAT, casefolded
// ext4) takes for one, and more. It does not join what such a drive takes
// for one after Unicode normalisation (HFS+, APFS).
std::string loose_name_key(std::string_view name);

class TemporaryNames {
public:
    // Every path of the release, or nothing when they cannot be had.
    using ReleasePaths = std::function<std::optional<std::vector<std::string>>()>;

    // `whole_release`: every name the release holds will be held here. When
    // not (an update, which reads only the manifests it applies), a candidate
    // where something already stands may be a file of the release that this
    // job does not know, or a temporary a cut-off run left: `rest` is asked
    // once for the release's other paths, and when they cannot be had, such
    // a candidate is passed over. Not for use on two threads at once.
    explicit TemporaryNames(bool whole_release, ReleasePaths rest = {})
        : whole_release_(whole_release), rest_(std::move(rest)) {}

    // Holds every component of a release path ("." ones aside); its last is
    // a file's name. A path the normaliser refuses is skipped.
    void hold(std::string_view release_path);

    // Whether `name` may be, on some drive, a name the release holds.
    bool holds(std::string_view name) const;

    // Where a write to `target` goes first: "<name>.patch-tmp", else
    // "<name>.patch-tmp-1", "-2" and so on, the first that is no name the
    // release holds (and, knowing only part of it, where nothing stands).
    std::filesystem::path temporary_for(const std::filesystem::path& target);

    // Whether `name`, in a folder of the install, is one a write of a release
    // file (or of the version file) goes through, and no name the release
    // holds: a run cut off while writing left it.
    bool is_leftover(std::string_view name) const;

private:
    // Whether something standing at `candidate` may be a file of the release.
    bool may_be_unknown_release_file(const std::filesystem::path& candidate);

    bool whole_release_;
    ReleasePaths rest_;
    std::unordered_set<std::string, SeededHash, std::equal_to<>> held_;   // loose keys of every component
    std::unordered_set<std::string, SeededHash, std::equal_to<>> files_;  // files' names, A to Z lowered
};

// The n-th name a write of a file named `name` may go through.
std::string temporary_candidate(std::string_view name, unsigned n);

}  // namespace mb
