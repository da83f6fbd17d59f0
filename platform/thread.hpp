#pragma once
// Threads that run on their own and are never joined, and the processor
// time each of the process's threads has used.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mb::platform {

// Starts `body` on a new detached thread with the default stack size, named
// `name` where the system keeps thread names (Linux keeps the first 15 bytes).
// The error is the system's text for why the thread could not be created.
std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body);

// Processors this process may run on (its affinity, not every processor of
// the machine); at least one.
std::size_t usable_processor_count();

// The system's id of one of this process's threads.
using ThreadId = long;

ThreadId current_thread_id();
// Every thread of this process as it stands now, in no particular order.
std::vector<ThreadId> process_threads();
// The processor time one thread of this process has used so far, in seconds
// (user and system); none once it has ended or where it cannot be read.
std::optional<double> thread_cpu_seconds(ThreadId thread);
// The name the thread goes by (empty where none can be read).
std::string thread_name(ThreadId thread);

}  // namespace mb::platform
