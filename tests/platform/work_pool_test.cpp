/*
 * Tests the worker pool and the ordered result queue built on it. The second constructor argument
 * bounds the queue: with a limit of two, a third pending task makes submit block. Dropping the
 * pool runs every queued task first, and wait_idle returns only once all of them are done.
 */
#include "platform/work_pool.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mb::platform {
namespace {

using namespace std::chrono_literals;

TEST(WorkPoolTest, ResultsComeBackInTheOrderGivenWhateverOrderTheyFinishIn) {
    WorkPool pool(4, 8);
    InOrderResults<int> results(pool);
    std::vector<int> taken;
    for (int i = 0; i < 200; ++i) {
        // Early tasks take longest, so later ones finish first.
        results.submit([i] {
            if (i % 10 == 0) std::this_thread::sleep_for(2ms);
            return i;
        });
        // Taking from the front once more than 16 are pending keeps the backlog small; take_front
        // still yields the oldest task's result, even though later ones finished first.
        if (results.size() > 16) taken.push_back(results.take_front());
    }
    while (!results.empty()) taken.push_back(results.take_front());
    ASSERT_EQ(taken.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(i)], i);
}

TEST(WorkPoolTest, DroppingThePoolRunsEveryTaskAlreadyGiven) {
    std::atomic<int> ran{0};
    {
        WorkPool pool(2, 100);
        // The queue holds all 100 tasks, so submit never blocks here; the closing brace destroys
        // the pool, which must run them all before ran is read.
        for (int i = 0; i < 100; ++i) pool.submit([&ran](std::size_t) {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(WorkPoolTest, EveryTaskRunsOnAThreadOfThePoolsRangeAndWaitingSeesThemDone) {
    constexpr std::size_t threads = 4;
    std::vector<std::atomic<int>> runs(1000);
    std::atomic<bool> thread_in_range{true};
    {
        WorkPool pool(threads, 2);
        for (std::size_t i = 0; i < runs.size(); ++i)
            pool.submit([&, i](std::size_t thread) {
                // Each task is handed its thread's index, which must lie below the thread count.
                if (thread >= threads) thread_in_range = false;
                ++runs[i];
            });
        pool.wait_idle();
        for (const auto& count : runs) ASSERT_EQ(count, 1);
        // What is submitted after waiting runs too, by the time the pool is gone.
        for (auto& count : runs) pool.submit([&count](std::size_t) { ++count; });
    }
    for (const auto& count : runs) ASSERT_EQ(count, 2);
    EXPECT_TRUE(thread_in_range);
}

TEST(WorkPoolTest, SubmitWaitsWhileTheQueueIsFull) {
    WorkPool pool(1, 2);
    ASSERT_EQ(pool.threads(), 1u);
    std::latch started(1);
    std::latch release(1);
    pool.submit([&](std::size_t) {
        started.count_down();
        release.wait();
    });
    started.wait();  // the one thread is busy; two more tasks fill the queue
    pool.submit([](std::size_t) {});
    pool.submit([](std::size_t) {});

    std::atomic<bool> third_given{false};
    std::thread giver([&] {
        pool.submit([](std::size_t) {});
        third_given = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_given.load());
    // Once released, the busy task ends and the thread takes a queued task, which frees a slot so
    // the giver's submit can return.
    release.count_down();
    giver.join();
    EXPECT_TRUE(third_given.load());
}

TEST(WorkPoolTest, ThreadsFollowTheCoresUpToTheLimit) {
    EXPECT_EQ(worker_threads_for(1), 1u);
    EXPECT_GE(worker_threads_for(8), 1u);
    EXPECT_LE(worker_threads_for(8), 8u);
    // Asking for zero threads still yields one.
    EXPECT_EQ(worker_threads_for(0), 1u);
}

}  // namespace
}  // namespace mb::platform
