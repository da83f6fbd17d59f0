#include "platform/thread.hpp"

#include <pthread.h>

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

}  // namespace mb::platform
