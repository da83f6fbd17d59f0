// A deliberate data race, kept out of the suite: a worker publishes its
// progress in a plain integer that the main thread reads without any
// synchronisation. Built only with THREAD_SANITIZE_CANARY, so that a thread
// sanitizer run can be shown to fail on a race.

#include <cstdio>
#include <thread>

int main() {
    int progress = 0;
    std::thread worker([&progress] {
        for (int step = 1; step <= 100; ++step) progress = step;
    });
    // No lock, no atomic and not yet joined: nothing orders this read after the worker's writes.
    const int seen = progress;
    worker.join();
    std::printf("progress seen before the join: %d\n", seen);
    return 0;
}
