#pragma once
// Threads that run on their own and are never joined.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace mb::platform {

// Starts `body` on a new detached thread with the default stack size, named
// `name` where the system keeps thread names (Linux keeps the first 15 bytes).
// The error is the system's text for why the thread could not be created.
std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body);

// Processors this process may run on (its affinity, not every processor of
// the machine); at least one.
std::size_t usable_processor_count();

}  // namespace mb::platform
