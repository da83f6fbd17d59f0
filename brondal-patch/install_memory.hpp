#pragma once
// What a remembering resolver knows of the install, and the steps that read
// and change that knowledge, shared by the resolver's own files: the lookups
// (path_resolver.cpp), the refusal of work folders (work_folders.cpp) and
// the writes (install_writes.cpp). Not for use outside brondal-patch.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brondal-data/seeded_hash.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "error/patch_error.hpp"
#include "platform/files.hpp"

namespace mb {

// What a remembering resolver knows of the install: a tree that follows the
// folders as far as the job went down them. Each fact came from the system or
// from a change the job made through the resolver, so none is stale.
struct InstallMemory {
    enum class Kind : std::uint8_t { Absent, File, Folder, Other, Surrogate };
    struct Folder;
    struct Entry {
        Kind kind = Kind::Absent;
        std::unique_ptr<Folder> inside;  // what is known below it; set exactly when a folder
    };
    // The spellings in one folder of one name with A to Z lowered. Of two
    // that differ only in letter case, the one the folder's listing yields
    // later is further back, and a lookup gives the last.
    struct Spellings {
        std::vector<std::string> names;
        // Twins were changed: where the system lists them now is its own to
        // say, so the next lookup reads them again.
        bool stale = false;
    };
    using Names = std::unordered_map<std::string, Spellings, SeededHash, std::equal_to<>>;
    struct Folder {
        // What each name asked about, or changed, is: keyed by its exact spelling.
        std::unordered_map<std::string, Entry, SeededHash, std::equal_to<>> entries;
        // Every name the folder holds, once it was listed or the job made it.
        std::optional<Names> names;
        bool made = false;
    };
    std::optional<Entry> root;
    // Device and inode of every folder asked about. One reached by a second
    // path (a folder link inside the install) is `aliased`: what the job does
    // through one path the memory of the other would not show, so from the
    // end of that step on the resolver asks the system every time.
    std::set<std::pair<std::uint64_t, std::uint64_t>> folders_seen;
    bool aliased = false;
};

struct ResolverAccess {
    static InstallMemory* memory(InstallPathResolver& resolver) { return resolver.memory_.get(); }
    static const InstallMemory* memory(const InstallPathResolver& resolver) { return resolver.memory_.get(); }
    static void count_listing(InstallPathResolver& resolver) { ++resolver.listings_read_; }
    // Drops the memory once it no longer tells what the system would.
    static void settle(InstallPathResolver& resolver) {
        if (!resolver.memory_ || !resolver.memory_->aliased) return;
        resolver.memory_.reset();
        resolver.access_ = InstallAccess::Plain;
    }
};

namespace install_memory {

using Kind = InstallMemory::Kind;
using Folder = InstallMemory::Folder;
using Entry = InstallMemory::Entry;
using Names = InstallMemory::Names;

std::string lower_ascii(std::string_view name);
std::vector<std::string_view> components_of(std::string_view normalized);

Kind ask_kind(const std::filesystem::path& path);
// The same, noting a folder's identity in `memory`.
Kind ask_kind(const std::filesystem::path& path, InstallMemory& memory);
void note_identity(InstallMemory& memory, const platform::FileAttributes& folder);
void set_kind(Entry& entry, Kind kind);
void note_gone(Folder& folder, const std::string& name);
// A folder removed through one spelling: on a drive that ignores letter case
// every other spelling of it went too, so what is remembered by those is
// asked of the system again.
void note_folder_gone(Folder& folder, const std::string& name);
void note_file(Folder& folder, const std::string& name);
// A folder the job just made: empty, and what the job puts there it enters.
void enter_made(Entry& entry);
// A folder the job made (`made`), or found standing where it went to make one.
Folder* note_folder(Folder& folder, const std::string& name, bool made);

// An entry of the install as a walk reaches it.
struct Place {
    std::filesystem::path path;
    Kind kind = Kind::Absent;
    Folder* memory = nullptr;  // what is remembered inside it, when a remembered folder
};

Place root_place(InstallPathResolver& resolver);
// The entry of the folder at `at` by that exact spelling: the probe.
Place step(InstallMemory* remembered, const Place& at, std::string_view name);
Result<Names> read_names(InstallPathResolver& resolver, const std::filesystem::path& folder);
// The last of `spellings` other than `skip`.
std::optional<std::string> last_spelling(const std::vector<std::string>& spellings, std::string_view skip);
// The entries of the folder at `at` whose name is `lowered` with A to Z
// lowered, in the order of the folder's listing: read once when remembered,
// else every time.
Result<std::vector<std::string>> spellings(InstallPathResolver& resolver, const Place& at, std::string_view lowered);

// The work folder whose name is `lowered` with A to Z lowered, if any.
std::optional<std::string_view> work_folder_named(std::string_view lowered);
// The step from the install folder `root` into `component`, whose name with
// A to Z lowered is `work_folder`'s (work_folders.cpp). `path` is the path as
// given, for messages.
Result<std::optional<Place>> step_beside_work_folder(InstallPathResolver& resolver, const Place& root,
                                                     std::string_view component, std::string_view work_folder,
                                                     std::string_view path);

}  // namespace install_memory

}  // namespace mb
