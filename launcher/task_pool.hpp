#pragma once
// A few threads that run small tasks handed to them in turn, with a bounded
// queue, so that a caller can keep them busy without holding more than a
// handful of tasks (and what they carry) at a time.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mb {

// About one thread per core, never more than `most`, nor more than `tasks`.
std::size_t pool_threads(std::size_t tasks, std::size_t most = 8);

class TaskPool {
public:
    // A task learns which of the pool's threads runs it (0 to threads - 1),
    // so that it can use memory kept for that thread. Tasks must not throw.
    using Task = std::move_only_function<void(std::size_t thread)>;

    // `threads` threads (at least one); submit() waits while `queued` tasks
    // (at least one) wait for a thread.
    TaskPool(std::size_t threads, std::size_t queued);
    // Runs what was submitted, then ends the threads.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Those that could be started: where none could, submit() runs each task itself.
    std::size_t threads() const { return std::max<std::size_t>(threads_.size(), 1); }
    void submit(Task task);
    // Returns once every task submitted so far has run.
    void wait_idle();

private:
    void run(std::size_t thread);

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable room_or_idle_;
    std::deque<Task> queue_;
    std::size_t queued_limit_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace mb
