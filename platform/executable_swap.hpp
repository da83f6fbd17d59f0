#pragma once
// Replacing the file of the running executable with a newer build.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace mb::platform {

enum class SwapStep : std::uint8_t {
    WriteNew,  // writing the download to `new_file`
    KeepOld,   // keeping the running file as `old_file`
    MoveIn,    // moving `new_file` onto the executable's path
};

struct SwapFailure {
    SwapStep step;
    std::error_code error;
};

// Keeps other processes from swapping the same executable until it is dropped
// or its process ends, whichever comes first: the system lets go of it then.
class SwapLock {
public:
    struct Held;
    explicit SwapLock(std::unique_ptr<Held> held);
    SwapLock(SwapLock&&) noexcept;
    SwapLock& operator=(SwapLock&&) noexcept;
    ~SwapLock();

private:
    std::unique_ptr<Held> held_;
};

// Waits until no other launcher is swapping `executable`, then keeps others
// from it; after `patience` the error is EWOULDBLOCK. Launchers meet at the
// executable's own file, which every one of them can read whether or not it
// may list the folder (mode 0311); no name is made, so nothing that stands
// beside the launcher is opened and nothing is left behind. The folder is
// locked too where it can be listed, so that a caller's `flock <folder>`,
// and a launcher of an earlier build, is waited for. The error is the
// folder's when neither can be had.
std::expected<SwapLock, std::error_code> lock_executable_swap(const std::filesystem::path& executable,
                                                              std::chrono::milliseconds patience);

// Writes `bytes` to `new_file` (created or cut to length 0) with the running
// file's permission bits, keeps the running file as `old_file` (replacing one
// left there), then moves `new_file` onto `executable`. A failure of the last
// step leaves `executable` as it was and no `old_file`; `new_file` stays after
// a failure of the second or third step.
//
// Here "old" is a second link to the running file and the move is one
// rename(2), so `executable` names a whole launcher at every instant. Where the
// file system refuses links, the running file is renamed to `old_file` instead
// and renamed back when the move fails, with SIGINT, SIGTERM and SIGHUP held
// until the executable's path names a launcher again.
std::expected<void, SwapFailure> swap_executable(const std::filesystem::path& executable,
                                                 const std::filesystem::path& new_file,
                                                 const std::filesystem::path& old_file,
                                                 std::span<const std::uint8_t> bytes);

}  // namespace mb::platform
