#pragma once
// A few threads that share one job's work (files hashed or written side by
// side), with a bound on the tasks waiting so that memory stays bounded.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mb::platform {

// Threads worth starting for work that keeps a core busy: one per core this
// process may run on, at most `limit`, at least one.
std::size_t worker_threads_for(std::size_t limit);

// Runs submitted tasks on its threads. Tasks must not throw. Where no thread
// can be started, each task runs on the submitting thread inside submit().
class WorkPool {
public:
    // A task learns which of the pool's threads runs it (0 to threads() - 1),
    // so that it can use memory kept for that thread.
    using Task = std::move_only_function<void(std::size_t thread)>;

    // Up to `threads` threads; submit() waits while `queue_limit` tasks (at
    // least one) wait for a thread. With none, every task runs inside submit()
    // on the submitting thread.
    WorkPool(std::size_t threads, std::size_t queue_limit);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Runs every task already submitted, then joins.
    ~WorkPool();

    void submit(Task task);
    // Returns once every task submitted so far has run.
    void wait_idle();

    // Threads that run tasks: those started, or the submitting thread alone
    // where none could be.
    std::size_t threads() const { return std::max<std::size_t>(threads_.size(), 1); }

private:
    void run(std::size_t thread);

    std::mutex mutex_;
    std::condition_variable task_ready_;
    // Room in the queue, or the pool idle.
    std::condition_variable room_or_idle_;
    std::deque<Task> queue_;
    std::size_t queue_limit_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

// Results of tasks run on a pool, taken back in the order the tasks were
// given: work spread over threads, seen as if done one after the other.
template <class T>
class InOrderResults {
public:
    explicit InOrderResults(WorkPool& pool) : pool_(pool) {}

    void submit(std::move_only_function<T()> task) {
        std::promise<T> promise;
        pending_.push_back(promise.get_future());
        pool_.submit([promise = std::move(promise), task = std::move(task)](std::size_t) mutable {
            promise.set_value(task());
        });
    }

    // Tasks given and not yet taken back.
    std::size_t size() const { return pending_.size(); }
    bool empty() const { return pending_.empty(); }

    // The oldest task's result, once it is done. Not empty.
    T take_front() {
        T result = pending_.front().get();
        pending_.pop_front();
        return result;
    }

private:
    WorkPool& pool_;
    std::deque<std::future<T>> pending_;
};

}  // namespace mb::platform
