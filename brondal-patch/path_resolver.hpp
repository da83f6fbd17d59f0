#pragma once
// Finding install files that release metadata names by relative paths in any
// letter case and with either slash. Names are compared with the disk's
// ignoring the case of ASCII letters only, and each folder is listed at most
// once per resolver.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brondal-data/seeded_hash.hpp"
#include "brondal-data/wdf_archive.hpp"
#include "error/patch_error.hpp"
#include "platform/files.hpp"

namespace mb {

// One job's view of one install. Not shared between threads; it does not
// notice the install changing under it, except where the job tells it
// (remember_created, create_parent_folders, forget_removed).
struct InstallPathResolver {
    // A folder's entries: name with A to Z lowered -> the entry's full path.
    using Listing = std::unordered_map<std::string, std::filesystem::path, SeededHash, std::equal_to<>>;
    using PathSet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

    explicit InstallPathResolver(std::filesystem::path install_root) : root(std::move(install_root)) {}

    std::filesystem::path root;
    // The install's game archives, in the order they were opened; only patch
    // application adds to it. Their files stay open while the resolver lives.
    std::vector<WdfArchive> archives;
    // Keyed by the folder's path as resolution built it, in the letter case found.
    std::unordered_map<std::string, Listing, SeededHash, std::equal_to<>> listings;

    // What the resolver learnt about the folders on the way to files, so that
    // each is looked for once however many files lie in it. Files themselves
    // are looked for afresh, except in folders the job made (below).
    //
    // Where a name led from a folder: keyed by the folder's path, "/" and the
    // name as written.
    std::unordered_map<std::string, std::filesystem::path, SeededHash, std::equal_to<>> steps;
    // Names that no entry of a listed folder has in any letter case: keyed by
    // the folder's path, "/" and the name with A to Z lowered.
    PathSet absent;
    // The attributes of the install folder and of the entries steps reached.
    std::unordered_map<std::string, platform::FileAttributes, SeededHash, std::equal_to<>> attributes;
    // Folders the job made. Their listings hold all there is in them, since
    // the job enters what it puts there, so a name is looked up in them
    // without asking the system: found in the spelling written, it is there
    // (a folder where attributes say so, else a file the job wrote); not
    // found in any letter case, it is absent.
    PathSet made;
};

// Trims Unicode white space from both ends and turns every "\" into "/".
// Refuses an empty result, a leading "/", any ":" or NUL, and empty or ".."
// components with "<input>: invalid virtual path: <input>".
Result<std::string> normalize_relative_path(std::string_view path);

// The file `path` names inside the install, with the letter case found on
// disk; nullopt when there is none (a folder where the file should be counts
// as none). Fails only on a refused path or a folder that cannot be listed.
Result<std::optional<std::filesystem::path>> resolve_install_path(InstallPathResolver& resolver, std::string_view path);

// Where a file for `path` is to be written: the present file, or else the
// folders of the path that exist, in their spelling on disk, joined with the
// missing rest as written. So no second folder that differs only in letter
// case is ever made beside an existing one.
Result<std::filesystem::path> resolve_or_join(InstallPathResolver& resolver, std::string_view path);

// Makes the folders leading to `target` (a path resolve_or_join gave) that are
// not there yet, and enters them into what the resolver knows. A failure is
// Io with the folder of `target`.
Result<void> create_parent_folders(InstallPathResolver& resolver, const std::filesystem::path& target);

// Enters a file the job wrote at `target` (a path resolve_or_join gave) into
// the listings read so far, so that a later path finds it in any letter case.
void remember_created(InstallPathResolver& resolver, const std::filesystem::path& target);

// Drops what the resolver knows of an entry the job removed at `removed`, and
// of everything below it when it was a folder.
void forget_removed(InstallPathResolver& resolver, const std::filesystem::path& removed);

}  // namespace mb
