// The lock that lets one launcher at a time swap the executable.

#include "platform/executable_swap.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/support/scratch_folder.hpp"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SwapLock, OneHolderAtATimeAndADeadHolderLetsGo) {
    test::ScratchFolder scratch;
    const auto lock_file = scratch.path();
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Holds the lock until killed.
        const auto lock = lock_executable_swap(lock_file, 0ms);
        if (!lock || ::write(held[1], "h", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(held[1]);
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ::close(held[0]);

    // A wait that runs out gives up with nothing held.
    const auto impatient = lock_executable_swap(lock_file, 100ms);
    ASSERT_FALSE(impatient);
    EXPECT_EQ(impatient.error(), std::errc::operation_would_block);

    auto second = std::async(std::launch::async, [&] { return lock_executable_swap(lock_file, 60s).has_value(); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(second.get());
}

TEST(SwapLock, LeavesNothingInTheFolderAndTakesNoFileForAFolder) {
    test::ScratchFolder scratch;
    {
        const auto lock = lock_executable_swap(scratch.path(), 0ms);
        ASSERT_TRUE(lock) << lock.error().message();
    }
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    scratch.write("MarivoltBrondal", "a launcher");
    const auto on_a_file = lock_executable_swap(scratch / "MarivoltBrondal", 0ms);
    ASSERT_FALSE(on_a_file);
    EXPECT_EQ(on_a_file.error().value(), ENOTDIR);
}

}  // namespace
}  // namespace mb::platform
