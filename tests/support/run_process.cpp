/*
 * Starts a program with posix_spawn, waits for it, and returns its exit code along with what it
 * wrote to standard output and error. Each captured stream goes to its own temporary file, created
 * before the spawn and read back by path after the wait, so the child never blocks on a full pipe.
 * RunOptions chooses, per stream, a captured file, a pipe with no reader, /dev/full or a closed
 * descriptor, and adjusts the inherited environment.
 */
#include "tests/support/run_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace mb::test {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    // mkstemp fills in the XXXXXX in place, so these arrays hold the real names used by the later
    // reads and removals.
    char out_template[] = "/tmp/mb-test-out-XXXXXX";
    char err_template[] = "/tmp/mb-test-err-XXXXXX";
    const int out_fd = mkstemp(out_template);
    const int err_fd = mkstemp(err_template);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The write end of a pipe whose read end is closed at once, shared by
    // both streams that want one.
    int gone[2] = {-1, -1};
    const bool reader_gone = options.out == Destination::ReaderGone || options.err == Destination::ReaderGone;
    // Closing the read end at once makes every later write to gone[1] fail with EPIPE or raise
    // SIGPIPE.
    if (reader_gone && pipe2(gone, O_CLOEXEC) == 0) close(gone[0]);
    auto route = [&](Destination destination, int captured_fd, int stream) {
        switch (destination) {
        case Destination::Captured: posix_spawn_file_actions_adddup2(&actions, captured_fd, stream); break;
        case Destination::ReaderGone: posix_spawn_file_actions_adddup2(&actions, gone[1], stream); break;
        case Destination::FullDevice:
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/full", O_WRONLY, 0);
            break;
        case Destination::Closed: posix_spawn_file_actions_addclose(&actions, stream); break;
        }
    };
    route(options.out, out_fd, 1);
    route(options.err, err_fd, 2);
    // A signal ignored in the parent stays ignored across exec. Resetting SIGPIPE to its default
    // and clearing the mask lets a write to the gone pipe kill the child, as it would under a
    // shell.
    if (reader_gone) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

    // Rebuilt from environ, then unset_env erases names and env adds or overrides them. A name in
    // both lists therefore ends with its env value.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : options.unset_env) env.erase(name);
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp and argp point into env_strings and args, which must stay alive until posix_spawn
    // returns.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    ProcessResult result;
    pid_t pid = 0;
    // argv[0] is taken as a path, not looked up in PATH.
    if (posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal reports -1, the same as ProcessResult's default.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result.err = std::string("spawn failed: ") + std::strerror(errno);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (gone[1] >= 0) close(gone[1]);
    close(out_fd);
    close(err_fd);
    result.out = slurp(out_template);
    result.err += slurp(err_template);
    std::remove(out_template);
    std::remove(err_template);
    return result;
}

}  // namespace mb::test
