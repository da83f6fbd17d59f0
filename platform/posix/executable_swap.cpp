#include "platform/executable_swap.hpp"
#include "platform/posix/new_file.hpp"
#include "platform/signals.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace mb::platform {

namespace {

std::unexpected<SwapFailure> failed(SwapStep step, int code) {
    return std::unexpected(SwapFailure{step, std::error_code(code, std::system_category())});
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing can report a write the system deferred.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// Without the running file's permission bits the new launcher could not be
// started; without its bytes on disk before the rename, a crash could leave
// an empty launcher behind.
int write_executable(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t permissions) {
    Descriptor file(posix::create_new_file(path.c_str(), permissions));
    if (file.get() < 0) return errno;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    // Creating the file applies the umask.
    if (::fchmod(file.get(), permissions) != 0 || ::fsync(file.get()) != 0 || !file.close()) return errno;
    return 0;
}

}  // namespace

struct SwapLock::Held {
    int folder = -1;
    int file = -1;
    std::filesystem::path file_path{};
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        // Removed while still held, and only while it is still the file the
        // name gives: a launcher waiting on it finds the name gone and starts
        // over with a file of its own.
        if (file >= 0 && is_at_its_name()) ::unlink(file_path.c_str());
        if (file >= 0) ::close(file);
        if (folder >= 0) ::close(folder);
    }
    bool is_at_its_name() const {
        struct stat opened {};
        struct stat named {};
        return ::fstat(file, &opened) == 0 && ::lstat(file_path.c_str(), &named) == 0 &&
               opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    }
};

SwapLock::SwapLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SwapLock::SwapLock(SwapLock&&) noexcept = default;
SwapLock& SwapLock::operator=(SwapLock&&) noexcept = default;
SwapLock::~SwapLock() = default;

namespace {

// Polled rather than waited for: the holder may be our own caller (a guard
// against overlapping runs), which lets go only once we end. 0 or an errno.
int lock_by(int descriptor, std::chrono::steady_clock::time_point give_up) {
    constexpr auto pause = std::chrono::milliseconds(50);
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) return errno;
        std::this_thread::sleep_for(pause);
    }
    return 0;
}

std::unexpected<std::error_code> os_failure(int code) {
    return std::unexpected(std::error_code(code, std::system_category()));
}

}  // namespace

std::expected<SwapLock, std::error_code> lock_executable_swap(const std::filesystem::path& folder,
                                                              const std::filesystem::path& lock_file,
                                                              std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    auto held = std::make_unique<SwapLock::Held>();
    // Opening a folder to lock it needs the right to list it.
    held->folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_error = held->folder < 0 ? errno : 0;
    if (folder_error != 0 && folder_error != EACCES) return os_failure(folder_error);
    if (held->folder >= 0) {
        if (const int error = lock_by(held->folder, give_up); error != 0) return os_failure(error);
    }

    held->file_path = lock_file;
    for (;;) {
        // Never through a link: whatever stands there is not ours to open.
        held->file = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (held->file < 0) break;
        // Others meet at the file too, whatever the umask left them.
        (void)::fchmod(held->file, 0644);
        if (const int error = lock_by(held->file, give_up); error != 0) {
            ::close(std::exchange(held->file, -1));
            return os_failure(error);
        }
        if (held->is_at_its_name()) break;
        // Its holder removed it while we waited: ours is the next one.
        ::close(std::exchange(held->file, -1));
    }
    if (held->folder < 0 && held->file < 0) return os_failure(folder_error);
    return SwapLock(std::move(held));
}

std::expected<void, SwapFailure> swap_executable(const std::filesystem::path& executable,
                                                 const std::filesystem::path& new_file,
                                                 const std::filesystem::path& old_file,
                                                 std::span<const std::uint8_t> bytes) {
    struct stat running {};
    const mode_t permissions = ::stat(executable.c_str(), &running) == 0 ? (running.st_mode & 0777) : 0755;
    if (const int error = write_executable(new_file, bytes, permissions); error != 0)
        return failed(SwapStep::WriteNew, error);

    ::unlink(old_file.c_str());
    // A second name rather than a rename: the executable's path never stands empty.
    if (::link(executable.c_str(), old_file.c_str()) == 0) {
        if (::rename(new_file.c_str(), executable.c_str()) != 0) {
            const int error = errno;
            // The executable was never touched; only its extra name goes again.
            ::unlink(old_file.c_str());
            return failed(SwapStep::MoveIn, error);
        }
        return {};
    }
    // File systems without links (FAT, exFAT, many network and FUSE mounts):
    // the running file moves aside, and back again should the new one not
    // take its place.
    // No signal that ends the run may land between the renames and leave the
    // path empty.
    const EndingSignalsHeld held;
    if (::rename(executable.c_str(), old_file.c_str()) != 0) return failed(SwapStep::KeepOld, errno);
    if (::rename(new_file.c_str(), executable.c_str()) != 0) {
        const int error = errno;
        ::rename(old_file.c_str(), executable.c_str());
        return failed(SwapStep::MoveIn, error);
    }
    return {};
}

}  // namespace mb::platform
