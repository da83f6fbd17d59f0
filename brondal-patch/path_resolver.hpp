#pragma once
// Finding install files that release metadata names by relative paths in any
// letter case and with either slash, and changing the install through the
// same object. Names are compared with the disk's ignoring the case of ASCII
// letters only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brondal-data/wdf_archive.hpp"
#include "brondal-patch/temporary_names.hpp"
#include "error/patch_error.hpp"
#include "feed/transfer.hpp"

namespace mb {

struct InstallMemory;

// One job step's view of one install. Not shared between threads; it does
// not notice the install changing under it, other than through the
// operations below that change it.
//
// With InstallAccess::Remembered it keeps what it learnt: what each name it
// asked about is, and a folder's listing, read once (twins that differ only
// in letter case are read again after the job changed one of them, as only
// the system knows which it lists later). The job creates, writes, removes
// and prunes through it, and each of those changes the memory in the same
// step as the disk, so the memory never tells other than the system would.
// With InstallAccess::Plain it keeps nothing and asks the system every time.
// A remembering resolver that finds one folder by two paths (a folder link
// inside the install) becomes plain from the end of that step on: what the
// job changes through one path, the memory of the other would not show.
class InstallPathResolver {
public:
    explicit InstallPathResolver(std::filesystem::path install_root,
                                 InstallAccess access = InstallAccess::Remembered);
    ~InstallPathResolver();
    InstallPathResolver(InstallPathResolver&&) noexcept;
    InstallPathResolver& operator=(InstallPathResolver&&) noexcept;

    std::filesystem::path root;
    // The install's game archives, in the order they were opened; only patch
    // application adds to it. Their files stay open while the resolver lives.
    std::vector<WdfArchive> archives;
    // The release's names, which no write goes through; none: the plain
    // ".patch-tmp" sibling.
    std::shared_ptr<TemporaryNames> temporaries;

    // Remembered can turn into Plain along the way, never back.
    InstallAccess access() const { return access_; }
    // How many folder listings were read from the system so far.
    std::size_t listings_read() const { return listings_read_; }

private:
    friend struct ResolverAccess;
    InstallAccess access_;
    std::size_t listings_read_ = 0;
    std::unique_ptr<InstallMemory> memory_;  // none when plain
};

// Trims Unicode white space from both ends and turns every "\" into "/".
// Refuses an empty result, a leading "/", any ":" or NUL, and empty or ".."
// components with "<input>: invalid virtual path: <input>".
Result<std::string> normalize_relative_path(std::string_view path);

// The file `path` names inside the install, with the letter case found on
// disk; nullopt when there is none (a folder where the file should be counts
// as none). Fails on a refused path, a folder that cannot be listed, or a
// path that reaches a work folder ("patch-cache", "patch-backup"), whose
// files the job removes: one that names it exactly, or one in other letters
// that the system takes for it. A first folder spelled like a work folder in
// other letters is otherwise a game folder of its own, never the work folder.
// A "." component stands for the folder it is in, which must be a folder; the
// paths returned hold none.
Result<std::optional<std::filesystem::path>> resolve_install_path(InstallPathResolver& resolver, std::string_view path);

// Refuses, as resolve_install_path does, a release path that reaches a work
// folder ("patch-cache", "patch-backup") by a spelling the drive takes for
// the work folder's own name, before anything changes: a remembered absence
// does not tell, since the job makes the work folder later. The drive is
// asked: the work folder is made for the question where it is missing (and
// the install folder with it), and whatever was made for it is removed
// again. Only paths whose first folder's name may be taken for a work
// folder's (loose_name_key) cost anything. `paths` as the release lists them.
Result<void> refuse_paths_into_work_folders(const std::filesystem::path& install_folder,
                                            std::span<const std::string_view> paths);

// Where a file for `path` is to be written: the present file, or else the
// folders of the path that exist, in their spelling on disk, joined with the
// missing rest as written. So no second folder that differs only in letter
// case is ever made beside an existing one. A path whose last component is
// "." names a folder, and fails.
Result<std::filesystem::path> resolve_or_join(InstallPathResolver& resolver, std::string_view path);

// Makes the folders leading to `target` (a path resolve_or_join gave) that
// are not there yet; a failure is Io with the folder of `target`. Then, when
// nothing or a file stands at `target`, the resolver counts a file there from
// now on and its temporary sibling as gone, and true is returned: the caller
// writes it through temporary_for, on any thread, before the job looks
// there or below again. When anything else stands there (a folder, a device),
// or a name that differs only in letter case stands beside it, false is
// returned and the resolver asks the system about that name again later:
// the write is the caller's to do on the job's thread before it goes on,
// whatever it leads to.
Result<bool> prepare_file(InstallPathResolver& resolver, const std::filesystem::path& target);

// The name a write to `target` goes through (see TemporaryNames).
std::filesystem::path temporary_for(const InstallPathResolver& resolver, const std::filesystem::path& target);

// prepare_file, then the write through temporary_for.
Result<void> write_install_file(InstallPathResolver& resolver, const std::filesystem::path& target,
                                std::span<const std::uint8_t> bytes);

// Removes the entry at `target` (a file or a link, never a folder), then the
// folders that leaves empty up to the install folder, which stays. A failure
// to remove is Io with `target`; the folders are pruned silently.
Result<void> remove_install_file(InstallPathResolver& resolver, const std::filesystem::path& target);

// Whether the resolver made the folder at `folder` itself, so that it holds
// only what the job put there through it. Never with InstallAccess::Plain.
bool made_by_job(const InstallPathResolver& resolver, const std::filesystem::path& folder);

}  // namespace mb
