#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace mb::platform {

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

std::vector<std::uint8_t> zeroed_buffer(std::size_t size) {
    constexpr std::size_t large_buffer_bytes = 32 << 20;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    if (size >= large_buffer_bytes) prefer_large_pages(bytes.data(), bytes.capacity());
    bytes.resize(size);
    return bytes;
}

}  // namespace mb::platform
