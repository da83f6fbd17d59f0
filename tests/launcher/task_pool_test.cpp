/*
 * Tests TaskPool, which runs submitted tasks on a fixed set of threads and passes each task the
 * index of its thread. A task submitted after wait_idle still runs before the pool's destruction
 * ends. submit blocks while the queue is full. Also tests pool_threads, which picks a thread
 * count.
 */
#include "launcher/task_pool.hpp"

#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(TaskPool, RunsEveryTaskOnAThreadOfItsOwnRange) {
    constexpr std::size_t threads = 4;
    std::vector<std::atomic<int>> runs(1000);
    std::atomic<bool> thread_in_range = true;
    {
        // Four threads and a queue of two, so most of the 1000 submits wait for room.
        TaskPool pool(threads, 2);
        for (std::size_t i = 0; i < runs.size(); ++i)
            pool.submit([&, i](std::size_t thread) {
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

TEST(TaskPool, SubmitWaitsWhileTheQueueIsFull) {
    TaskPool pool(1, 2);
    std::atomic<bool> release = false;
    std::atomic<int> started = 0;
    const auto blocked = [&](std::size_t) {
        ++started;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    pool.submit(blocked);  // runs, and holds the one thread
    while (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.submit(blocked);
    pool.submit(blocked);  // the queue is full now
    std::atomic<bool> fourth_in = false;
    std::jthread submitter([&] {
        pool.submit(blocked);
        fourth_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourth_in);
    release = true;
    submitter.join();
    pool.wait_idle();
    EXPECT_TRUE(fourth_in);
    // All four blocked tasks ran, including the one whose submit had to wait.
    EXPECT_EQ(started, 4);
}

TEST(PoolThreads, AboutOnePerCoreAndNeverMoreThanAskedOrNeeded) {
    EXPECT_EQ(pool_threads(1), 1u);
    EXPECT_EQ(pool_threads(0), 1u);
    EXPECT_LE(pool_threads(1000), 8u);
    EXPECT_LE(pool_threads(1000, 2), 2u);
    // With plenty of work the count is the core count, at least 1 and at most 8.
    EXPECT_EQ(pool_threads(1000), std::min<std::size_t>(std::max(std::thread::hardware_concurrency(), 1u), 8));
}

}  // namespace
}  // namespace mb
