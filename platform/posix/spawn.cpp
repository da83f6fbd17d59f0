#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/loader_command.hpp"
#include "platform/signals.hpp"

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

// What a start needs, made before the child exists: the child of a fork may
// only make system calls until it runs the program.
struct Launch {
    std::string program;
    bool from_path = false;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

std::expected<Launch, std::error_code> prepare(const ProcessSpec& spec) {
    Launch launch;
    const std::string& given = spec.program.native();
    launch.from_path = spec.search_path && given.find('/') == std::string::npos;
    launch.program = given;
    if (!launch.from_path && !given.empty()) {
        // The child changes folder before it loads the program, so a relative
        // program path would otherwise be looked up from the wrong place.
        std::error_code ec;
        auto absolute = std::filesystem::absolute(spec.program, ec);
        if (ec) return std::unexpected(ec);
        launch.program = absolute.native();
    }
    if (launch.program.empty()) return std::unexpected(os_error(ENOENT));

    launch.args.reserve(spec.arguments.size() + 1);
    launch.args.push_back(launch.program);
    launch.args.insert(launch.args.end(), spec.arguments.begin(), spec.arguments.end());
    launch.argv = pointers_to(launch.args);
    launch.env = child_environment(spec);
    launch.envp = pointers_to(launch.env);
    return launch;
}

struct ChildSetup {
    // Becomes the child's standard output when set.
    std::optional<int> stdout_fd{};
    // The process the child is tied to (it is killed when that one ends); 0: none.
    pid_t tied_to = 0;
};

// The child's side of a start, between fork and exec: nothing that could
// allocate or take a lock another thread of the parent held at the fork.
[[noreturn]] void become_child(const Launch& launch, const ProcessSpec& spec, const ChildSetup& setup,
                               int report_fd) {
    // Every handler of ours goes. What the caller ignored stays ignored and
    // all else takes its default, SIGPIPE and SIGCHLD included, whatever this
    // process made of them for itself.
    const sigset_t& ignored = caller_ignored_signals();
    struct sigaction disposition {};
    sigemptyset(&disposition.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        disposition.sa_handler = sigismember(&ignored, signal) == 1 ? SIG_IGN : SIG_DFL;
        ::sigaction(signal, &disposition, nullptr);
    }

    // The system ties this to the thread that forked, which waits for us.
    // Should the parent have gone before the tie was made, nothing would end us.
    if (setup.tied_to != 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.tied_to))
        ::_exit(127);

    int error = 0;
    if (!spec.working_folder.empty() && ::chdir(spec.working_folder.c_str()) != 0) error = errno;
    if (error == 0 && setup.stdout_fd && ::dup2(*setup.stdout_fd, STDOUT_FILENO) < 0) error = errno;
    if (error == 0) {
        // Only the three standard streams reach the program; the report pipe
        // closes by itself when it starts.
        if (report_fd > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report_fd) - 1, 0);
        ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
        // The caller's mask: a signal passed on meanwhile is taken now, by
        // default, and ends us, unless the caller blocked it.
        ::sigprocmask(SIG_SETMASK, &caller_blocked_signals(), nullptr);
        if (launch.from_path)
            ::execvpe(launch.program.c_str(), launch.argv.data(), launch.envp.data());
        else
            ::execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
        error = errno;
    }
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Starts the program and returns once it runs, or with why it could not start.
// `started` is told the child's id as soon as it exists.
template <typename Started>
std::expected<pid_t, std::error_code> start_as(const ProcessSpec& spec, ChildSetup setup, Started started) {
    auto launch = prepare(spec);
    if (!launch) return std::unexpected(launch.error());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));

    // Nothing of ours may run in the child before it has dropped our handlers.
    sigset_t all;
    sigset_t thread_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &thread_mask);
    const pid_t child = ::fork();
    if (child == 0) become_child(*launch, spec, setup, report[1]);
    const int fork_error = errno;
    if (child > 0) started(child);
    pthread_sigmask(SIG_SETMASK, &thread_mask, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return std::unexpected(os_error(fork_error));
    }

    int start_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error(start_error));
    }
    return child;
}

std::expected<pid_t, std::error_code> start(const ProcessSpec& spec, std::optional<int> stdout_fd) {
    return start_as(spec, {.stdout_fd = stdout_fd}, [](pid_t) {});
}

// The child's end: its exit code, or 128 + the signal that ended it.
std::expected<ProcessEnd, std::error_code> wait_for_end(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
    if (WIFEXITED(status)) return ProcessEnd(static_cast<unsigned char>(WEXITSTATUS(status)));
    if (WIFSIGNALED(status))
        return ProcessEnd(static_cast<unsigned char>(128 + WTERMSIG(status)), WTERMSIG(status));
    return ProcessEnd(1);
}

std::expected<int, std::error_code> wait_for(pid_t pid) {
    const auto end = wait_for_end(pid);
    if (!end) return std::unexpected(end.error());
    return end->signal != 0 ? 128 + end->signal : end->exit_code;
}

// Waits for the stand-in in poll(2) on a descriptor of the process, then
// collects its status: a signal to pass on is handled at once there, whereas
// some runtimes (the thread sanitizer's) hold a handler back from a thread in
// waitpid until the wait is over, which here means until the stand-in ends.
// Such a runtime may also hold back a signal that came just before the poll
// until the thread next calls into it, so the poll wakes now and then.
std::expected<ProcessEnd, std::error_code> wait_passing_signals_on(pid_t pid) {
    constexpr int wake_ms = 250;
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process >= 0) {
        pollfd ended{process, POLLIN, 0};
        for (int got = 0; (got = ::poll(&ended, 1, wake_ms)) <= 0;) {
            if (got < 0 && errno != EINTR) break;
        }
        ::close(process);
    }
    return wait_for_end(pid);
}

// The stand-in's process id while it runs (0 before it is known), and the last
// signal the handler saw, for one that came before the id was.
std::atomic<pid_t> stand_in{0};
std::atomic<int> signal_before_start{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void pass_signal_on(int signal) {
    const int saved = errno;
    // Stored before the id is read, and the id stored before the starter reads
    // this: one side or both see the other, so no signal is lost.
    signal_before_start.store(signal);
    if (const pid_t child = stand_in.load(); child > 0) ::kill(child, signal);
    errno = saved;
}

// The parent's side of a tied start: passes the ending signals on while it
// lives, then puts the caller's handling back. A signal the caller ignores
// stays ignored here and in the stand-in, and is not passed on.
class PassingSignalsOn {
public:
    PassingSignalsOn() {
        stand_in.store(0);
        signal_before_start.store(0);
        handled_.emplace(pass_signal_on);
    }
    ~PassingSignalsOn() {
        stand_in.store(0);
        handled_.reset();
    }
    PassingSignalsOn(const PassingSignalsOn&) = delete;
    PassingSignalsOn& operator=(const PassingSignalsOn&) = delete;

    void started(pid_t child) {
        stand_in.store(child);
        if (const int signal = signal_before_start.exchange(0); signal != 0) ::kill(child, signal);
    }

private:
    std::optional<EndingSignalsHandled> handled_;
};

}  // namespace

ProcessSpec launcher_start(const std::filesystem::path& launcher, std::vector<std::string> arguments) {
    ProcessSpec spec{.program = launcher, .arguments = std::move(arguments)};
    auto loader = loader_start();
    if (!loader) return spec;
    // The loader takes the program from its first argument after its own
    // options; an absolute path never reads as one of them, and stays right
    // in another folder.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(launcher, ec);
    const auto& program = ec ? launcher : absolute;
    const auto running = executable_path();
    LoaderOptionsTarget target{.working_folder = loader->working_folder};
    if (running) {
        target.program_folder = running->parent_path();
        target.same_program = std::filesystem::absolute(*running, ec).lexically_normal() == program.lexically_normal();
    }
    auto command = loader_options_for(loader->options, target);
    command.push_back(program.native());
    command.insert(command.end(), std::make_move_iterator(spec.arguments.begin()),
                   std::make_move_iterator(spec.arguments.end()));
    spec.program = std::move(loader->loader);
    spec.arguments = std::move(command);
    return spec;
}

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

std::expected<ProcessEnd, std::error_code> spawn_stand_in_and_wait(const ProcessSpec& spec) {
    PassingSignalsOn passing;
    // Tied to this process: it is killed when this one ends.
    auto child = start_as(spec, {.tied_to = ::getpid()}, [&](pid_t pid) { passing.started(pid); });
    if (!child) return std::unexpected(child.error());
    return wait_passing_signals_on(*child);
}

}  // namespace mb::platform
