#include "platform/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <system_error>

namespace mb::platform {

namespace {

constexpr const char* own_file = "/proc/self/exe";

bool is_running_file(const std::filesystem::path& path) {
    struct stat named {}, running {};
    return ::stat(path.c_str(), &named) == 0 && ::stat(own_file, &running) == 0 && named.st_dev == running.st_dev &&
           named.st_ino == running.st_ino;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink(own_file, ec);
    if (ec) return std::nullopt;
    // Once another file was renamed onto the program's name (a launcher beside
    // this one updating itself), the system shows the name with this mark.
    constexpr std::string_view replaced_mark = " (deleted)";
    const std::string& text = path.native();
    if (text.ends_with(replaced_mark) && !is_running_file(path))
        return std::filesystem::path(text.substr(0, text.size() - replaced_mark.size()));
    return path;
}

std::filesystem::path running_program_file() { return own_file; }

void end_process(int exit_code) {
    std::fflush(nullptr);
    ::_exit(exit_code);
}

// Library search order and image-load policies are Windows facilities; the
// dynamic loader here takes its paths from the binary and the system only.
std::vector<HardeningFailure> apply_hardening() { return {}; }

}  // namespace mb::platform
