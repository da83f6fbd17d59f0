#include "platform/thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace mb::platform {

std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body) {
    try {
        std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
            // The kernel refuses names longer than 15 bytes outright; keep what fits.
            const std::string shown = name.substr(0, 15);
            pthread_setname_np(pthread_self(), shown.c_str());
            body();
        });
        thread.detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

}  // namespace mb::platform
