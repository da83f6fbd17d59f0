// The window's clock counts its own thread and the threads its renderer
// starts while the window is made, and never a thread that was there before
// or came after (the worker, a job's hashing pool, the HTTP client's).

#include "launcher/window/window_clock.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace std::chrono_literals;

// A thread that spins while told to, else sleeps, until it ends; it tells its id.
class Worker {
public:
    Worker() {
        thread_ = std::thread([this] {
            id_ = platform::current_thread_id();
            while (!stop_.load()) {
                if (!spin_.load()) std::this_thread::sleep_for(1ms);
            }
        });
        while (id_.load() == 0) std::this_thread::yield();
    }
    ~Worker() {
        stop_ = true;
        thread_.join();
    }
    void spin(bool on) { spin_ = on; }
    platform::ThreadId id() const { return id_.load(); }

private:
    std::atomic<bool> stop_{false}, spin_{false};
    std::atomic<platform::ThreadId> id_{0};
    std::thread thread_;
};

bool counts(const WindowClock& clock, platform::ThreadId thread) {
    return std::ranges::find(clock.counted(), thread) != clock.counted().end();
}

TEST(WindowClockTest, CountsTheWindowsThreadAndThoseItsRendererStartedOnly) {
    Worker before;  // there before the window (a clean-up left running)
    WindowClock clock;
    Worker renderer_a, renderer_b;  // started while the window and its context are made
    clock.renderer_started();
    Worker job;  // the worker and a job's threads come with the app, after

    ASSERT_FALSE(clock.counted().empty());
    EXPECT_EQ(clock.counted().front(), platform::current_thread_id());
    EXPECT_TRUE(counts(clock, renderer_a.id()));
    EXPECT_TRUE(counts(clock, renderer_b.id()));
    EXPECT_FALSE(counts(clock, before.id()));
    EXPECT_FALSE(counts(clock, job.id()));
    EXPECT_EQ(clock.counted().size(), 3u);

    clock.renderer_started();  // asked again, it adds nothing of the job's
    EXPECT_FALSE(counts(clock, job.id()));

    // The job's thread busy: the window's clock hardly moves.
    job.spin(true);
    double start = clock.seconds();
    std::this_thread::sleep_for(300ms);
    const double while_the_job_spins = clock.seconds() - start;
    job.spin(false);
    // The renderer busy: it moves as the renderer's thread runs.
    renderer_a.spin(true);
    start = clock.seconds();
    std::this_thread::sleep_for(300ms);
    const double while_the_renderer_spins = clock.seconds() - start;
    renderer_a.spin(false);
    EXPECT_GT(while_the_renderer_spins, 0.02);
    EXPECT_LT(while_the_job_spins, while_the_renderer_spins / 2);
}

}  // namespace
}  // namespace mb
