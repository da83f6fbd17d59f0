#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>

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

}  // namespace mb::platform
