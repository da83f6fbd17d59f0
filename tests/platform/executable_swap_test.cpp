// The lock that lets one launcher at a time swap the executable.

#include "platform/executable_swap.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// A process that holds the swap lock of `folder` until it is killed, as the
// user nobody when asked.
class Holder {
public:
    Holder(const fs::path& folder, bool unprivileged) {
        int held[2];
        if (::pipe(held) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (unprivileged && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(1);
            const auto lock = lock_executable_swap(folder, folder / "MarivoltBrondal.lock", 0ms);
            if (!lock || ::write(held[1], "h", 1) != 1) ::_exit(1);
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

// What a try to take the lock within `patience` gives: "taken", or the error.
std::string try_lock(const fs::path& folder, std::chrono::milliseconds patience) {
    const auto lock = lock_executable_swap(folder, folder / "MarivoltBrondal.lock", patience);
    return lock ? "taken" : lock.error().message();
}

// One holder at a time, and a holder killed lets go, in a folder the user may
// list and in one the user may write but not list (0311), where users with
// and without the right to list it meet at the lock file; nothing is left.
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
        scratch.open_to_others();
        const auto folder = scratch / "Games";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const auto waiter = [&](std::chrono::milliseconds patience) {
            const auto attempt = [&] { return try_lock(folder, patience); };
            return c.unprivileged_waiter ? test::run_unprivileged(attempt) : attempt();
        };

        Holder holder(folder, c.unprivileged_holder);
        ASSERT_TRUE(holder.holding());
        // A wait that runs out gives up with nothing held.
        EXPECT_EQ(waiter(100ms), std::make_error_code(std::errc::operation_would_block).message());
        holder.end();
        EXPECT_EQ(waiter(0ms), "taken");
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST(SwapLock, AWaiterTakesTheLockOnceItsHolderLetsGo) {
    test::ScratchFolder scratch;
    Holder holder(scratch.path(), false);
    ASSERT_TRUE(holder.holding());
    auto second = std::async(std::launch::async, [&] { return try_lock(scratch.path(), 60s); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    holder.end();
    EXPECT_EQ(second.get(), "taken");
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(SwapLock, LeavesNothingInTheFolderNeverFollowsALinkAndTakesNoFileForAFolder) {
    test::ScratchFolder scratch;
    EXPECT_EQ(try_lock(scratch.path(), 0ms), "taken");
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    // A link at the lock file's name is left as it is, and never followed.
    fs::create_symlink(scratch / "elsewhere", scratch / "MarivoltBrondal.lock");
    EXPECT_EQ(try_lock(scratch.path(), 0ms), "taken");
    EXPECT_TRUE(fs::is_symlink(scratch / "MarivoltBrondal.lock"));
    EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
    fs::remove(scratch / "MarivoltBrondal.lock");

    scratch.write("MarivoltBrondal", "a launcher");
    const auto on_a_file = lock_executable_swap(scratch / "MarivoltBrondal", scratch / "MarivoltBrondal/x.lock", 0ms);
    ASSERT_FALSE(on_a_file);
    EXPECT_EQ(on_a_file.error().value(), ENOTDIR);
}

}  // namespace
}  // namespace mb::platform
