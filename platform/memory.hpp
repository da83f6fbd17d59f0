#pragma once
// Hints about how the program means to use a large block of memory.

#include <cstddef>

namespace mb::platform {

// Asks for large pages under [data, data + size) before it is first written:
// filling a buffer of hundreds of megabytes then takes far fewer page faults.
// Only a hint; nothing changes where the system cannot follow it.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace mb::platform
