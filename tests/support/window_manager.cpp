/*
 * Runs openbox on the current display for a test and waits until it manages the screen. openbox
 * gets a start-up command that touches a file in a fresh temporary folder. The constructor polls
 * for that file every 50 ms, up to 200 times, and stops early if openbox exits. On failure pid_
 * ends at -1 and why_not_ holds the reason. The destructor stops and reaps openbox, then removes
 * the temporary folder.
 */
#include "tests/support/window_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace mb::test {

WindowManager::WindowManager() {
    // openbox runs its start-up command once it manages the screen: the file
    // that command makes says so.
    char folder[] = "/tmp/mb-wm-XXXXXX";
    // mkdtemp replaces the Xs in place, which is why folder is a writable array and not a literal
    // pointer.
    if (!mkdtemp(folder)) {
        why_not_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    started_ = std::filesystem::path(folder) / "started";
    std::vector<std::string> args = {"openbox", "--sm-disable", "--startup", "touch " + started_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen only in the child, so the server's output is discarded and the test's own
    // output is untouched.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "openbox", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        why_not_ = std::string("openbox: ") + std::strerror(rc);
        return;
    }
    // 200 waits of 50 ms make the 10 s named in the message below.
    for (int i = 0; i < 200 && !std::filesystem::exists(started_); ++i) {
        int status = 0;
        // With WNOHANG this returns the pid only once openbox has ended, and that call also reaps
        // it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            why_not_ = "openbox ended before it managed the screen";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stored here and reset to -1 below if the file never appeared, so available() is false after
    // a timeout.
    pid_ = pid;
    if (!std::filesystem::exists(started_)) {
        why_not_ = "openbox did not start managing the screen within 10 s";
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    // started_ is empty only when mkdtemp failed. Otherwise its parent is the temporary folder,
    // which is removed even if openbox never started. Errors are ignored so that the destructor
    // cannot throw.
    if (!started_.empty()) std::filesystem::remove_all(started_.parent_path(), ignored);
}

}  // namespace mb::test
