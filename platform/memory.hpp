#pragma once
// Hints about how the program means to use a large block of memory.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mb::platform {

// Asks for large pages under [data, data + size) before it is first written:
// filling a buffer of hundreds of megabytes then takes far fewer page faults.
// Only a hint; nothing changes where the system cannot follow it.
void prefer_large_pages(void* data, std::size_t size);

// `size` zero bytes; a buffer of many megabytes asks for large pages before
// it is first written. Throws std::bad_alloc like any vector.
std::vector<std::uint8_t> zeroed_buffer(std::size_t size);

}  // namespace mb::platform
