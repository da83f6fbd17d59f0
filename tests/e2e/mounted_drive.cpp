/*
 * Makes a real file system of a chosen kind under a test folder and tears it down again.
 * cannot_make checks, before any attempt, that the process runs as root, that the kernel lists the
 * file system, and that each needed tool sits in one of four system folders. The constructor then
 * makes an image with truncate and the mkfs tool, attaches it to a loop device and mounts it, or
 * mounts tmpfs or overlayfs directly. Each command goes through run, which stores a failing
 * command's standard error in failure_; mounted_ and device_ record what the destructor must undo.
 */
#include "tests/e2e/mounted_drive.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "tests/support/run_process.hpp"

namespace mb::e2e {

namespace fs = std::filesystem;

namespace {

// Folders are tried in order and the first hit wins, so /usr/sbin comes before /bin.
std::optional<fs::path> find_tool(std::string_view tool) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (fs::exists(fs::path(folder) / tool)) return fs::path(folder) / tool;
    return std::nullopt;
}

// /proc/filesystems lines end with a tab and the name, as in "nodev\ttmpfs". Matching the tab as
// well means the whole name must match, not just its tail.
bool kernel_has(std::string_view file_system) {
    std::ifstream listed("/proc/filesystems");
    std::string line;
    while (std::getline(listed, line))
        if (line.ends_with("\t" + std::string(file_system))) return true;
    return false;
}

struct Needs {
    std::string_view file_system;  // as /proc/filesystems lists it
    std::vector<std::string_view> tools;
    std::string_view packages;
};

// exFAT is mounted through FUSE, so the kernel need is "fuse" rather than exfat. The package names
// only feed the reason cannot_make reports.
Needs needs_of(DriveKind kind) {
    switch (kind) {
        case DriveKind::Btrfs:
        case DriveKind::BtrfsSubvolume:
            return {"btrfs", {"truncate", "mkfs.btrfs", "btrfs", "losetup", "mount", "umount"}, "btrfs-progs"};
        case DriveKind::Xfs: return {"xfs", {"truncate", "mkfs.xfs", "losetup", "mount", "umount"}, "xfsprogs"};
        case DriveKind::Tmpfs: return {"tmpfs", {"mount", "umount"}, "mount"};
        case DriveKind::Overlay: return {"overlay", {"mount", "umount"}, "mount"};
        case DriveKind::Exfat:
            return {"fuse", {"truncate", "mkfs.exfat", "losetup", "mount.exfat-fuse", "umount"}, "exfatprogs, exfat-fuse"};
    }
    return {};
}

}  // namespace

std::string_view drive_kind_name(DriveKind kind) {
    switch (kind) {
        case DriveKind::Btrfs: return "btrfs";
        case DriveKind::BtrfsSubvolume: return "btrfs_subvolume";
        case DriveKind::Xfs: return "xfs";
        case DriveKind::Tmpfs: return "tmpfs";
        case DriveKind::Overlay: return "overlayfs";
        case DriveKind::Exfat: return "exfat";
    }
    return "?";
}

std::optional<std::string> MountedDrive::cannot_make(DriveKind kind) {
    if (::geteuid() != 0) return "mounting needs root";
    const Needs needs = needs_of(kind);
    if (!kernel_has(needs.file_system)) return fmt::format("the kernel offers no {}", needs.file_system);
    if (kind == DriveKind::Exfat && !fs::exists("/dev/fuse")) return "no /dev/fuse";
    for (const auto tool : needs.tools)
        if (!find_tool(tool)) return fmt::format("no {} (packages {})", tool, needs.packages);
    return std::nullopt;
}

// mount_ is declared before root_, so root_ is built from the already initialised mount point;
// only a subvolume later moves it.
MountedDrive::MountedDrive(DriveKind kind, const fs::path& folder) : mount_(folder / "drive"), root_(mount_) {
    fs::create_directories(mount_);
    const auto image = folder / "drive.img";
    switch (kind) {
        case DriveKind::Btrfs:
        case DriveKind::BtrfsSubvolume:
            // A subvolume has a device number of its own, as the top level has.
            if (!attach(image, "320M", {"mkfs.btrfs", "-q", image.string()}) ||
                !run({"mount", "-t", "btrfs", device_, mount_.string()}))
                return;
            // Set as soon as the mount works and before the subvolume is made, so the destructor
            // unmounts even when subvolume creation fails; failure_ then tells the test why.
            mounted_ = true;
            if (kind == DriveKind::BtrfsSubvolume) {
                root_ = mount_ / "home";
                run({"btrfs", "-q", "subvolume", "create", root_.string()});
            }
            return;
        case DriveKind::Xfs:
            mounted_ = attach(image, "320M", {"mkfs.xfs", "-q", image.string()}) &&
                       run({"mount", "-t", "xfs", device_, mount_.string()});
            return;
        case DriveKind::Tmpfs:
            mounted_ = run({"mount", "-t", "tmpfs", "-o", "size=320M", "tmpfs", mount_.string()});
            return;
        case DriveKind::Overlay: {
            for (const char* layer : {"lower", "upper", "work"}) fs::create_directories(folder / layer);
            // The launcher starts in the lower layer and is copied up when it is replaced.
            mounted_ = run({"mount", "-t", "overlay", "overlay", "-o",
                            fmt::format("lowerdir={},upperdir={},workdir={}", (folder / "lower").string(),
                                        (folder / "upper").string(), (folder / "work").string()),
                            mount_.string()});
            return;
        }
        case DriveKind::Exfat:
            mounted_ = attach(image, "256M", {"mkfs.exfat", image.string()}) &&
                       run({"mount.exfat-fuse", device_, mount_.string()});
            return;
    }
}

// Tries up to 50 times, 100 ms apart (about five seconds), then falls back to a lazy unmount,
// which detaches the mount point even while it is still busy. The loop device is detached only
// after that, and only when attach stored one.
MountedDrive::~MountedDrive() {
    if (mounted_) {
        // A program the test started from the drive may take a moment to end.
        bool unmounted = false;
        for (int i = 0; i < 50 && !unmounted; ++i) {
            unmounted = run({"umount", mount_.string()});
            if (!unmounted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!unmounted) run({"umount", "-l", mount_.string()});
    }
    if (!device_.empty()) run({"losetup", "-d", device_});
}

// truncate sizes the image file before mkfs formats it; `losetup -f --show` picks the first free
// loop device and prints its name, and only the first line of that output is kept.
bool MountedDrive::attach(const fs::path& image, const std::string& size, std::vector<std::string> make) {
    if (!run({"truncate", "-s", size, image.string()}) || !run(std::move(make))) return false;
    const auto attached = test::run_process({find_tool("losetup")->string(), "-f", "--show", image.string()});
    if (attached.exit_code != 0) {
        failure_ = "no loop device: " + attached.err;
        return false;
    }
    device_ = attached.out.substr(0, attached.out.find('\n'));
    return true;
}

bool MountedDrive::run(std::vector<std::string> argv) {
    // Replaces the bare tool name with its full path from the system folders, so PATH plays no
    // part.
    argv.front() = find_tool(argv.front())->string();
    const auto result = test::run_process(argv);
    if (result.exit_code == 0) return true;
    failure_ = fmt::format("{} failed: {}", argv.front(), result.err);
    return false;
}

}  // namespace mb::e2e
