/*
 * Runs submitted tasks on a fixed set of jthreads that share one mutex-guarded deque. submit()
 * blocks on room_or_idle_ while queued_limit_ tasks wait, then wakes one worker through
 * work_ready_. Each worker pops a task, counts it in running_ and runs it without the lock.
 * room_or_idle_ serves both waiting submitters and wait_idle(), so workers notify all of its
 * waiters. The destructor sets stopping_, and workers drain the queue before they return.
 */
#include "launcher/task_pool.hpp"

#include <algorithm>
#include <system_error>

namespace mb {

std::size_t pool_threads(std::size_t tasks, std::size_t most) {
    const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    // Example: 16 cores, most 8 and 3 tasks give 3 threads; 0 tasks still give 1.
    return std::max<std::size_t>(std::min({cores, most, tasks}), 1);
}

TaskPool::TaskPool(std::size_t threads, std::size_t queued) : queued_limit_(std::max<std::size_t>(queued, 1)) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this, i] { run(i); });
        } catch (const std::system_error&) {
            break;  // fewer threads then; with none, submit() runs each task itself
        }
    }
}

TaskPool::~TaskPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    threads_.clear();  // joins, after the queue has run dry
}

void TaskPool::submit(Task task) {
    if (threads_.empty()) {
        task(0);
        return;
    }
    std::unique_lock lock(mutex_);
    // Only tasks still waiting count against the limit; tasks already running do not.
    room_or_idle_.wait(lock, [this] { return queue_.size() < queued_limit_; });
    queue_.push_back(std::move(task));
    lock.unlock();
    work_ready_.notify_one();
}

void TaskPool::wait_idle() {
    std::unique_lock lock(mutex_);
    room_or_idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::run(std::size_t thread) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to run
        Task task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        room_or_idle_.notify_all();
        task(thread);
        task = nullptr;  // what the task held goes before the next one starts
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) room_or_idle_.notify_all();
    }
}

}  // namespace mb
