#include "platform/process.hpp"

#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace mb::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

void end_process(int exit_code) {
    std::fflush(nullptr);
    ::_exit(exit_code);
}

// Library search order and image-load policies are Windows facilities; the
// dynamic loader here takes its paths from the binary and the system only.
std::vector<HardeningFailure> apply_hardening() { return {}; }

}  // namespace mb::platform
