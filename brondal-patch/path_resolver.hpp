#pragma once
// Finding install files that release metadata names by relative paths in any
// letter case and with either slash, and changing the install through the
// same object. Names are compared with the disk's ignoring the case of ASCII
// letters only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

// The normalised path without its "." components; empty when refused or
// when nothing but "." is left.
std::string without_dot_components(std::string_view path);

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

// Where a file for `path` is to be written: the present file, or else the
// folders of the path that exist, in their spelling on disk, joined with the
// missing rest as written. So no second folder that differs only in letter
// case is ever made beside an existing one. A path whose last component is
// "." names a folder, and fails.
Result<std::filesystem::path> resolve_or_join(InstallPathResolver& resolver, std::string_view path);

}  // namespace mb
