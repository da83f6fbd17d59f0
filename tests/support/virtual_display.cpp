/*
 * Starts an Xvfb server for a test and makes it this process's display. The constructor spawns the
 * server with a pipe on descriptor 3, reads the display number the server writes there, and sets
 * DISPLAY to ":<number>". On any failure pid_ stays -1 and why_not_ holds the reason, so
 * available() reports false. The destructor acts only when a server was started: it puts back or
 * removes the earlier DISPLAY, then stops the server and waits for it to end.
 */
#include "tests/support/virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace mb::test {

namespace {

// Passed to -displayfd, and the spawn's dup2 places the pipe's write end on this descriptor in the
// child.
constexpr int display_fd = 3;  // where the server tells its display number

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
    // Saved first so that the destructor can restore the value the tests were started with.
    if (const char* current = std::getenv("DISPLAY")) {
        had_display_ = true;
        previous_display_ = current;
    }
    int fds[2];
    // With O_CLOEXEC neither pipe end leaks into the server; only the copy that dup2 makes on
    // descriptor 3 survives exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why_not_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], display_fd);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If /dev/null cannot be opened, the server keeps writing to the test's own stdout and stderr.
    if (quiet >= 0) {
        posix_spawn_file_actions_adddup2(&actions, quiet, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, quiet, STDERR_FILENO);
    }
    // For example, 1280 by 800 gives "1280x800x24", a 24-bit screen.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(display_fd), "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (quiet >= 0) close(quiet);
    // The parent's write end must be closed, or a server that dies without writing would never
    // produce end of file on the read end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        why_not_ = std::string("Xvfb: ") + std::strerror(rc);
        return;
    }

    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    // Each wait for more bytes lasts up to 10 s. The loop ends at a newline, at a timeout or poll
    // error, or at end of file (read returns 0).
    while (number.find('\n') == std::string::npos && poll(&waiting, 1, 10000) > 0) {
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // The server may still be running, so it is stopped and reaped before giving up.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        why_not_ = "Xvfb did not report a display";
        return;
    }
    // "99\n" becomes "99", and name_ becomes ":99".
    number.erase(number.find('\n'));
    pid_ = pid;
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
    // When no server was started, DISPLAY was never changed, so there is nothing to undo.
    if (pid_ <= 0) return;
    if (had_display_) setenv("DISPLAY", previous_display_.c_str(), 1);
    else unsetenv("DISPLAY");
    kill(pid_, SIGTERM);
    // Retries when a signal interrupts the wait, so the server is reaped before the destructor
    // returns.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace mb::test
