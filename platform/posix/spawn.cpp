#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace mb::platform {

namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

// The caller's environment with the process's own variables set over it.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : spec.environment) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [key, value] : spec.environment) env.push_back(key + "=" + value);
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns the posix_spawn attribute objects for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // The child starts with default signal handling and nothing blocked,
        // whatever this process ignores or blocks for itself.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Starts the program; `stdout_fd`, when given, becomes the child's standard output.
std::expected<pid_t, std::error_code> start(const ProcessSpec& spec, std::optional<int> stdout_fd) {
    const std::string& given = spec.program.native();
    const bool from_path = spec.search_path && given.find('/') == std::string::npos;
    std::string program = given;
    if (!from_path && !given.empty()) {
        // The child changes folder before it loads the program, so a relative
        // program path would otherwise be looked up from the wrong place.
        std::error_code ec;
        auto absolute = std::filesystem::absolute(spec.program, ec);
        if (ec) return std::unexpected(ec);
        program = absolute.native();
    }
    if (program.empty()) return std::unexpected(os_error(ENOENT));

    SpawnSetup setup;
    if (stdout_fd) posix_spawn_file_actions_adddup2(&setup.actions_, *stdout_fd, STDOUT_FILENO);
    // Only the three standard streams reach the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1);
    if (!spec.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions_, spec.working_folder.c_str());

    std::vector<std::string> args;
    args.reserve(spec.arguments.size() + 1);
    args.push_back(program);
    args.insert(args.end(), spec.arguments.begin(), spec.arguments.end());
    auto argv = pointers_to(args);
    auto env = child_environment(spec);
    auto envp = pointers_to(env);

    pid_t pid = 0;
    const int rc = from_path
                       ? posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                                      envp.data())
                       : posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                                     envp.data());
    if (rc != 0) return std::unexpected(os_error(rc));
    return pid;
}

std::expected<int, std::error_code> wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(const ProcessSpec& spec) {
    auto pid = start(spec, std::nullopt);
    if (!pid) return std::unexpected(pid.error());
    // The child's exit status is collected in the background so that it does
    // not linger as a zombie; nothing looks at it.
    try {
        std::thread([child = *pid] {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the finished child stays a zombie until we exit.
    }
    return {};
}

std::expected<int, std::error_code> spawn_and_wait(const ProcessSpec& spec) {
    auto pid = start(spec, std::nullopt);
    if (!pid) return std::unexpected(pid.error());
    return wait_for(*pid);
}

std::expected<ProcessOutput, std::error_code> spawn_and_read_output(const ProcessSpec& spec) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    auto pid = start(spec, pipe_fds[1]);
    close(pipe_fds[1]);
    if (!pid) {
        close(pipe_fds[0]);
        return std::unexpected(pid.error());
    }

    ProcessOutput output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);

    auto code = wait_for(*pid);
    if (!code) return std::unexpected(code.error());
    output.exit_code = *code;
    return output;
}

void allow_running(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    const mode_t wanted = info.st_mode | (readable >> 2);  // r bits -> x bits
    if (wanted != info.st_mode) ::chmod(program.c_str(), wanted & 07777);
}

}  // namespace mb::platform
