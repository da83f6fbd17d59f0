/*
 * Runs tasks on a fixed set of jthreads sharing one mutex-guarded deque. submit() blocks on
 * room_or_idle_ while the queue is full, and workers signal it both when they take a task and when
 * the queue is empty with nothing running, which is what wait_idle() waits for. Destruction sets
 * stopping_, and workers drain the queue before they return and are joined.
 */
#include "platform/work_pool.hpp"

#include <algorithm>
#include <system_error>

#include "platform/thread.hpp"

namespace mb::platform {

std::size_t worker_threads_for(std::size_t limit) {
    // With 8 usable processors and limit 4 this gives 4; a limit of 0 counts as 1.
    return std::clamp<std::size_t>(usable_processor_count(), 1, std::max<std::size_t>(limit, 1));
}

WorkPool::WorkPool(std::size_t threads, std::size_t queue_limit) : queue_limit_(std::max<std::size_t>(queue_limit, 1)) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this, i] { run(i); });
        } catch (const std::system_error&) {
            break;  // fewer threads, or none: submit() then runs the task itself
        }
    }
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    task_ready_.notify_all();
    threads_.clear();  // joins, once the queue has run dry
}

void WorkPool::submit(Task task) {
    if (threads_.empty()) {
        task(0);
        return;
    }
    {
        std::unique_lock lock(mutex_);
        room_or_idle_.wait(lock, [this] { return queue_.size() < queue_limit_; });
        queue_.push_back(std::move(task));
    }
    task_ready_.notify_one();
}

void WorkPool::wait_idle() {
    std::unique_lock lock(mutex_);
    room_or_idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkPool::run(std::size_t thread) {
    std::unique_lock lock(mutex_);
    for (;;) {
        task_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to run
        Task task = std::move(queue_.front());
        queue_.pop_front();
        // Counting the task before unlocking keeps wait_idle from seeing an empty queue and no
        // running task while this one is still to run.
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

}  // namespace mb::platform
