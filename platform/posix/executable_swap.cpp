#include "platform/executable_swap.hpp"
#include "platform/posix/new_file.hpp"
#include "platform/signals.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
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
    int release() { return std::exchange(fd_, -1); }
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
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (file >= 0) ::close(file);
        if (folder >= 0) ::close(folder);
    }
};

SwapLock::SwapLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SwapLock::SwapLock(SwapLock&&) noexcept = default;
SwapLock& SwapLock::operator=(SwapLock&&) noexcept = default;
SwapLock::~SwapLock() = default;

namespace {

constexpr auto poll_pause = std::chrono::milliseconds(50);

// Polled rather than waited for: the holder may be our own caller (a guard
// against overlapping runs), which lets go only once we end. 0 or an errno.
int lock_by(int descriptor, std::chrono::steady_clock::time_point give_up) {
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) return errno;
        std::this_thread::sleep_for(poll_pause);
    }
    return 0;
}

// A launcher's claim on its file is a read lock of its own open file, taken
// first and then looked past: a launcher that finds another's claim beside
// its own lets go and tries again later, so at most one goes on. Read locks
// need only the right to read, and locks of this kind are apart from those
// flock(1) takes, so a caller guarding its runs with `flock <launcher>`
// stops no update. 0, EWOULDBLOCK while another launcher claims it, or an
// errno.
int claim_alone(int descriptor) {
    struct flock mine {};
    mine.l_type = F_RDLCK;
    mine.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLK, &mine) != 0)
        return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
    struct flock other {};
    other.l_type = F_WRLCK;
    other.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_GETLK, &other) != 0) return errno;
    return other.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
}

bool is_at(int descriptor, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A descriptor holding the claim on the file now at `executable`, or -1 with
// the errno. Launchers that meet back off for a while of their own, so that
// they do not keep meeting. Without the folder's lock, a name that gives no
// file may be another launcher's swap between its two renames (where the file
// system has no links).
int claim_file(const std::filesystem::path& executable, std::chrono::steady_clock::time_point give_up,
               bool folder_locked) {
    std::minstd_rand backoff(static_cast<std::minstd_rand::result_type>(
        ::getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto wait_a_while = [&] {
        std::this_thread::sleep_for(poll_pause / 2 + std::chrono::milliseconds(backoff() % poll_pause.count()));
    };
    for (;;) {
        // Never through a link, and never waiting on what is no file.
        Descriptor file(::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0 && errno == ENOENT && !folder_locked && std::chrono::steady_clock::now() < give_up) {
            wait_a_while();
            continue;
        }
        if (file.get() < 0) return -1;
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) return -1;
        if (!S_ISREG(info.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        const int error = claim_alone(file.get());
        if (error != 0 && error != EWOULDBLOCK) {
            errno = error;
            return -1;
        }
        // Claimed alone, and still the executable: another launcher may have
        // swapped in a new file meanwhile, which is the one to claim.
        if (error == 0 && is_at(file.get(), executable)) return file.release();
        // Let go before waiting: a claim kept meanwhile would turn others away.
        file.close();
        if (std::chrono::steady_clock::now() >= give_up) {
            errno = EWOULDBLOCK;
            return -1;
        }
        if (error != 0) wait_a_while();
    }
}

std::unexpected<std::error_code> os_failure(int code) {
    return std::unexpected(std::error_code(code, std::system_category()));
}

}  // namespace

std::expected<SwapLock, std::error_code> lock_executable_swap(const std::filesystem::path& executable,
                                                              std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    const auto folder = executable.has_parent_path() ? executable.parent_path() : std::filesystem::path(".");
    auto held = std::make_unique<SwapLock::Held>();
    // Opening a folder to lock it needs the right to list it.
    held->folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_error = held->folder < 0 ? errno : 0;
    if (folder_error != 0 && folder_error != EACCES) return os_failure(folder_error);
    if (held->folder >= 0) {
        if (const int error = lock_by(held->folder, give_up); error != 0) return os_failure(error);
    }
    held->file = claim_file(executable, give_up, held->folder >= 0);
    if (held->file < 0 && errno == EWOULDBLOCK) return os_failure(EWOULDBLOCK);
    // A launcher that cannot read its file meets the others at the folder alone.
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
