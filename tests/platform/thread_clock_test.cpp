// Another thread's processor time, read by its id: what the window's clock
// stands on to count its renderer's threads and no others.

#include "platform/thread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace mb::platform {
namespace {

using namespace std::chrono_literals;

// A thread that spins, or sleeps, until told to stop; it tells its id.
class Worker {
public:
    explicit Worker(bool spin) {
        thread_ = std::thread([this, spin] {
            id_ = current_thread_id();
            while (!stop_.load()) {
                if (!spin) std::this_thread::sleep_for(1ms);
            }
        });
        while (id_.load() == 0) std::this_thread::yield();
    }
    ~Worker() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ThreadId id() const { return id_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<ThreadId> id_{0};
    std::thread thread_;
};

TEST(ThreadClockTest, ReadsTheTimeOfAnotherThreadAndNoneOnceItHasEnded) {
    Worker busy(true), idle(false);
    const auto listed = process_threads();
    EXPECT_TRUE(std::ranges::find(listed, current_thread_id()) != listed.end());
    EXPECT_TRUE(std::ranges::find(listed, busy.id()) != listed.end());
    EXPECT_TRUE(std::ranges::find(listed, idle.id()) != listed.end());

    const double busy_before = thread_cpu_seconds(busy.id()).value();
    const double idle_before = thread_cpu_seconds(idle.id()).value();
    const double own_before = thread_cpu_seconds(current_thread_id()).value();
    std::this_thread::sleep_for(300ms);  // this thread waits; the busy one spins
    const double busy_used = thread_cpu_seconds(busy.id()).value() - busy_before;
    const double idle_used = thread_cpu_seconds(idle.id()).value() - idle_before;
    const double own_used = thread_cpu_seconds(current_thread_id()).value() - own_before;
    // The spinning thread ran for some of the wait (a busy machine shares the
    // cores); the sleeping ones for next to nothing of it.
    EXPECT_GT(busy_used, 0.02);
    EXPECT_LT(idle_used, busy_used / 2);
    EXPECT_LT(own_used, busy_used / 2);

    const ThreadId ended = busy.id();
    busy.stop();
    EXPECT_EQ(thread_cpu_seconds(ended), std::nullopt);
    const auto after = process_threads();
    EXPECT_TRUE(std::ranges::find(after, ended) == after.end());
}

TEST(ThreadClockTest, ThreadsGoByTheirNames) {
    EXPECT_FALSE(thread_name(current_thread_id()).empty());
    // The thread is detached: what it shares with the test outlives both.
    struct Shared {
        std::atomic<ThreadId> id{0};
        std::atomic<bool> stop{false};
    };
    const auto shared = std::make_shared<Shared>();
    ASSERT_TRUE(start_detached_thread("named-for-test", [shared] {
        shared->id = current_thread_id();
        while (!shared->stop.load()) std::this_thread::sleep_for(1ms);
    }));
    while (shared->id.load() == 0) std::this_thread::yield();
    EXPECT_EQ(thread_name(shared->id.load()), "named-for-test");
    shared->stop = true;
}

}  // namespace
}  // namespace mb::platform
