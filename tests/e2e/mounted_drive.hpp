#pragma once
// File systems that users' launchers and games live on, mounted for a test:
// images on loop devices (btrfs at its top level and in a subvolume, XFS,
// exFAT through FUSE), tmpfs, and overlayfs. Making one needs root and the
// file system's tools; a machine that cannot make it gives the reason, and
// the test skips with it. Everything is unmounted and detached again when the
// drive goes, also when the test failed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mb::e2e {

enum class DriveKind : std::uint8_t { Btrfs, BtrfsSubvolume, Xfs, Tmpfs, Overlay, Exfat };

std::string_view drive_kind_name(DriveKind kind);

class MountedDrive {
public:
    // Why this machine cannot make such a drive; nothing when it can.
    static std::optional<std::string> cannot_make(DriveKind kind);

    // Made in `folder` (the image, the mount point, overlayfs's layers).
    // overlayfs's lower layer is `folder`/lower: what a test puts there first
    // is seen through the mount, as a system image's files are.
    MountedDrive(DriveKind kind, const std::filesystem::path& folder);
    ~MountedDrive();
    MountedDrive(const MountedDrive&) = delete;
    MountedDrive& operator=(const MountedDrive&) = delete;

    // Empty when the drive is ready.
    const std::string& failure() const { return failure_; }
    // Where the test puts its files: the mount, or the subvolume in it.
    const std::filesystem::path& root() const { return root_; }

private:
    bool run(std::vector<std::string> argv);
    bool attach(const std::filesystem::path& image, const std::string& size, std::vector<std::string> make);

    std::filesystem::path mount_;
    std::filesystem::path root_;
    std::string device_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace mb::e2e
