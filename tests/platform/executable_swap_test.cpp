// The lock that lets one launcher at a time swap the executable.

#include "platform/executable_swap.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// Becomes the user nobody, in a child process.
bool become_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0; }

// A process that takes hold of something (`take` says whether it could)
// and keeps it until it is killed, as the user nobody when asked.
class Holder {
public:
    Holder(const std::function<bool()>& take, bool unprivileged = false) {
        int held[2];
        if (::pipe(held) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (unprivileged && !become_nobody()) ::_exit(1);
            if (!take() || ::write(held[1], "h", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(held[1]);
        char byte = 0;
        holding_ = pid_ > 0 && ::read(held[0], &byte, 1) == 1;
        ::close(held[0]);
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return holding_; }
    // Killed, so that the system lets go of what it held and nothing else.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// The swap lock of `launcher`, kept by the holder's process.
std::function<bool()> swap_lock_of(const fs::path& launcher) {
    return [launcher] {
        static std::optional<SwapLock> kept;
        auto lock = lock_executable_swap(launcher, 0ms);
        if (lock) kept.emplace(std::move(*lock));
        return kept.has_value();
    };
}

// flock(1)'s hold on `path`, as a caller guarding its runs takes it.
std::function<bool()> flock_guard_on(const fs::path& path) {
    return [path] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CREAT | O_NOCTTY, 0666);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    };
}

// What a try to take the lock within `patience` gives: "taken", or the error.
std::string try_lock(const fs::path& launcher, std::chrono::milliseconds patience) {
    const auto lock = lock_executable_swap(launcher, patience);
    return lock ? "taken" : lock.error().message();
}

const std::string would_block = std::make_error_code(std::errc::operation_would_block).message();

// A launcher in its own folder, whose folder is then given `mode`; owned by
// nobody, as a user's own install is.
fs::path launcher_in(const test::ScratchFolder& scratch, mode_t mode) {
    scratch.open_to_others();
    const auto folder = scratch / "Games";
    fs::create_directory(folder);
    const auto launcher = folder / "MarivoltBrondal";
    scratch.write("Games/MarivoltBrondal", "a launcher");
    fs::permissions(launcher, static_cast<fs::perms>(0755));
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(launcher.c_str(), nobody, nobody), 0);
        EXPECT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    }
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return launcher;
}

// One holder at a time, and a holder killed lets go, in a folder the user may
// list and in ones the user may write but not list (0311, 0333, a shared
// 1733), where users with and without the right to list it meet at the
// launcher's file; nothing is made beside the launcher.
TEST(SwapLock, OneHolderAtATimeWhereverTheUserMayNotListAndWhoeverHoldsIt) {
    struct Case {
        const char* what;
        mode_t mode;
        bool unprivileged_holder;
        bool unprivileged_waiter;
    };
    const Case cases[] = {
        {"a folder the user may list", 0755, false, false},
        {"0311, both without privileges", 0311, true, true},
        {"0333, both without privileges", 0333, true, true},
        {"1733, both without privileges", 01733, true, true},
        {"0311, held by root, waited for without privileges", 0311, false, true},
        {"0311, held without privileges, waited for by root", 0311, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.unprivileged_holder || c.unprivileged_waiter) && ::geteuid() != 0) {
            GTEST_LOG_(INFO) << "needs root to run as another user: " << c.what;
            continue;
        }
        test::ScratchFolder scratch;
        const auto launcher = launcher_in(scratch, c.mode);
        const auto waiter = [&](std::chrono::milliseconds patience) {
            const auto attempt = [&] { return try_lock(launcher, patience); };
            return c.unprivileged_waiter ? test::run_unprivileged(attempt) : attempt();
        };

        Holder holder(swap_lock_of(launcher), c.unprivileged_holder);
        ASSERT_TRUE(holder.holding());
        // A wait that runs out gives up with nothing held.
        EXPECT_EQ(waiter(100ms), would_block);
        holder.end();
        EXPECT_EQ(waiter(0ms), "taken");
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "Games"), {}), 1);
    }
}

TEST(SwapLock, AWaiterTakesTheLockOnceItsHolderLetsGo) {
    test::ScratchFolder scratch;
    const auto launcher = scratch.write("MarivoltBrondal", "a launcher");
    Holder holder(swap_lock_of(launcher));
    ASSERT_TRUE(holder.holding());
    auto second = std::async(std::launch::async, [&] { return try_lock(launcher, 60s); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    holder.end();
    EXPECT_EQ(second.get(), "taken");
}

// Launchers that meet at the file alone (none may list the folder) and try
// all at once: each holds it in turn, none beside another. Each marks its
// hold with a name only one can make at a time.
TEST(SwapLock, LaunchersTryingAtOnceHoldItOneAtATime) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user who may not list the folder";
    test::ScratchFolder scratch;
    const auto launcher = launcher_in(scratch, 0311);
    const auto mark = scratch / "Games/held-now";
    constexpr int launchers = 4;
    constexpr int turns = 10;
    std::vector<pid_t> children;
    for (int i = 0; i < launchers; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (!become_nobody()) ::_exit(2);
            for (int turn = 0; turn < turns; ++turn) {
                const auto lock = lock_executable_swap(launcher, 60s);
                if (!lock) ::_exit(3);
                const int made = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (made < 0) ::_exit(4);  // another holds it too
                ::close(made);
                std::this_thread::sleep_for(2ms);
                ::unlink(mark.c_str());
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// A try in a child process that the system ends should it block on
// anything for long: "taken", the error, or "blocked".
std::string try_lock_bounded(const fs::path& launcher) {
    int said[2];
    if (::pipe(said) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        const auto outcome = try_lock(launcher, 0ms);
        (void)!::write(said[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(said[1]);
    std::string outcome;
    char buffer[256];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? "blocked" : outcome;
}

// What stands beside the launcher is never opened: a release's file or a
// caller's flock(1) guard at the name earlier builds locked, or a FIFO
// there. A caller's guard on the launcher itself is no launcher's claim.
// Nothing is made or removed.
TEST(SwapLock, WhatStandsBesideTheLauncherIsNeverWaitedOnNorTouched) {
    test::ScratchFolder scratch;
    const auto launcher = scratch.write("MarivoltBrondal", "a launcher");
    const auto beside = scratch / "MarivoltBrondal.lock";
    const auto snapshot = [&] {
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            entries.push_back(fmt::format("{} {:o} {}", entry.path().filename().string(), info.st_mode, info.st_ino));
        }
        std::ranges::sort(entries);
        return entries;
    };

    ASSERT_EQ(::mkfifo(beside.c_str(), 0644), 0);
    auto before = snapshot();
    EXPECT_EQ(try_lock_bounded(launcher), "taken");
    EXPECT_EQ(snapshot(), before);
    fs::remove(beside);

    scratch.write("MarivoltBrondal.lock", "a release's file");
    for (const auto& guarded : {beside, launcher}) {
        SCOPED_TRACE(guarded.string());
        Holder guard(flock_guard_on(guarded));
        ASSERT_TRUE(guard.holding());
        before = snapshot();
        EXPECT_EQ(try_lock_bounded(launcher), "taken");
        EXPECT_EQ(snapshot(), before);
    }
}

// Where the launcher was, a FIFO, a link or a folder may stand by now; none
// is waited on, and a folder the user may list still gives its lock.
TEST(SwapLock, WhatStandsAtTheLaunchersNameIsNeverWaitedOn) {
    test::ScratchFolder scratch;
    const auto launcher = scratch / "MarivoltBrondal";
    scratch.write("elsewhere", "another file");
    const std::vector<std::pair<std::string, std::function<void()>>> planted{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(launcher.c_str(), 0755), 0); }},
        {"a link", [&] { fs::create_symlink(scratch / "elsewhere", launcher); }},
        {"a folder", [&] { fs::create_directory(launcher); }},
    };
    for (const auto& [what, plant] : planted) {
        SCOPED_TRACE(what);
        plant();
        EXPECT_EQ(try_lock_bounded(launcher), "taken");
        fs::remove(launcher);
    }
}

TEST(SwapLock, AFolderThatIsAFileIsRefused) {
    test::ScratchFolder scratch;
    scratch.write("MarivoltBrondal", "a launcher");
    const auto on_a_file = lock_executable_swap(scratch / "MarivoltBrondal/MarivoltBrondal", 0ms);
    ASSERT_FALSE(on_a_file);
    EXPECT_EQ(on_a_file.error().value(), ENOTDIR);
}

}  // namespace
}  // namespace mb::platform
