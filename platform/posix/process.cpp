#include "platform/process.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

namespace mb::platform {

namespace {

// The file the system started: the program itself, or the dynamic loader
// when the program was handed to it (as it is to run one from a noexec mount).
constexpr const char* started_file = "/proc/self/exe";

// Once another file was renamed onto a file's name (a launcher beside this
// one updating itself), the system shows the name with this mark.
constexpr std::string_view replaced_mark = " (deleted)";

// The file mapped where this code lies, as the system lists it: the program
// that holds the launcher's code, whoever loaded it.
struct CodeFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

bool is_file(const char* path, dev_t device, ino_t inode) {
    struct stat named {};
    return ::stat(path, &named) == 0 && named.st_dev == device && named.st_ino == inode;
}

std::optional<CodeFile> code_file() {
    const auto here = reinterpret_cast<std::uintptr_t>(&code_file);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset major:minor inode path
        std::uintmax_t start = 0, end = 0, inode = 0;
        unsigned major = 0, minor = 0;
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%jx-%jx %*s %*s %x:%x %ju %n", &start, &end, &major, &minor, &inode,
                        &path_at) != 5)
            continue;
        if (here < start || here >= end) continue;
        if (inode == 0 || path_at <= 0 || static_cast<std::size_t>(path_at) >= line.size()) return std::nullopt;
        const auto path_start = static_cast<std::size_t>(path_at);
        return CodeFile{makedev(major, minor), static_cast<ino_t>(inode), line.substr(path_start)};
    }
    return std::nullopt;
}

bool started_file_is(const CodeFile& code) { return is_file(started_file, code.device, code.inode); }

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    const auto code = code_file();
    if (!code) return std::nullopt;
    if (code->path.ends_with(replaced_mark) && !is_file(code->path.c_str(), code->device, code->inode))
        return std::filesystem::path(code->path.substr(0, code->path.size() - replaced_mark.size()));
    return std::filesystem::path(code->path);
}

std::optional<std::filesystem::path> running_program_file() {
    const auto code = code_file();
    if (!code) return std::nullopt;
    // Opens the running file whatever its name has become.
    if (started_file_is(*code)) return std::filesystem::path(started_file);
    if (is_file(code->path.c_str(), code->device, code->inode)) return std::filesystem::path(code->path);
    return std::nullopt;
}

std::optional<std::filesystem::path> program_loader() {
    const auto code = code_file();
    if (!code || started_file_is(*code)) return std::nullopt;
    std::error_code ec;
    auto loader = std::filesystem::read_symlink(started_file, ec);
    if (ec) return std::nullopt;
    return loader;
}

void end_process(int exit_code) {
    std::fflush(nullptr);
    ::_exit(exit_code);
}

void end_process(ProcessEnd end) {
    std::fflush(nullptr);
    if (end.signal > 0) {
        // The signal's own end, as a caller without the restart would see it;
        // the core it may dump belongs to the process that met the fault.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(end.signal, &by_default, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, end.signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(end.signal);
    }
    // A signal whose default is not to end a process.
    ::_exit(end.exit_code);
}

// Library search order and image-load policies are Windows facilities; the
// dynamic loader here takes its paths from the binary and the system only.
std::vector<HardeningFailure> apply_hardening() { return {}; }

}  // namespace mb::platform
