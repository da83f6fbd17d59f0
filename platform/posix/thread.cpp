#include "platform/thread.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace mb::platform {

std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body) {
    try {
        std::thread thread(std::move(body));
        // Named before this returns; the kernel refuses names over 15 bytes
        // outright, so keep what fits. A name that does not take is no failure.
        pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
        thread.detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

std::size_t usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned known = std::thread::hardware_concurrency();
    return known > 0 ? known : 1;
}

ThreadId current_thread_id() { return static_cast<ThreadId>(::gettid()); }

std::vector<ThreadId> process_threads() {
    std::vector<ThreadId> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return {current_thread_id()};
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string_view name = entry->d_name;
        ThreadId id = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (error == std::errc() && end == name.data() + name.size() && id > 0) threads.push_back(id);
    }
    ::closedir(tasks);
    return threads;
}

std::optional<double> thread_cpu_seconds(ThreadId thread) {
    // Linux's clock for one thread's processor time, as glibc makes it for
    // pthread_getcpuclockid: the id inverted, shifted, and flagged as a
    // per-thread scheduler clock. It reads any thread of this process, not
    // only those started through pthreads here.
    constexpr clockid_t per_thread = 4, scheduler_time = 2;
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread)) << 3) | per_thread |
                            scheduler_time;
    timespec used{};
    if (::clock_gettime(clock, &used) != 0) return std::nullopt;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

std::string thread_name(ThreadId thread) {
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace mb::platform
