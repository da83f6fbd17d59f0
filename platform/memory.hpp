#pragma once
// Hints about how the program means to use a large block of memory.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace mb::platform {

// Asks for large pages under [data, data + size) before it is first written:
// filling a buffer of hundreds of megabytes then takes far fewer page faults.
// Only a hint; nothing changes where the system cannot follow it.
void prefer_large_pages(void* data, std::size_t size);

// From this size on a buffer is worth large pages: on a virtual machine each
// first touch of a small page traps to the host, and a few megabytes already
// take hundreds of such traps.
inline constexpr std::size_t large_page_worthy_bytes = 4 << 20;

// `size` zero bytes; a buffer of many megabytes asks for large pages before
// it is first written. Throws std::bad_alloc like any vector.
std::vector<std::uint8_t> zeroed_buffer(std::size_t size);

// Faults in the pages of [data, data + size) on a thread of its own, front to
// back, ahead of a writer that fills the block in the same order: the
// kernel's zeroing of new pages then runs beside the writer instead of in its
// way. With a `lead`, it stays at most that many bytes beyond what the writer
// has reported, so a block reserved for data that may never come does not
// take its memory up front. Only a hint: where no thread can start or the
// system cannot populate pages, nothing happens. Stops and joins when dropped
// or stopped; the block must outlive that.
class PageFaultAhead {
public:
    PageFaultAhead() = default;
    PageFaultAhead(void* data, std::size_t size) : PageFaultAhead(data, size, SIZE_MAX) {}
    PageFaultAhead(void* data, std::size_t size, std::size_t lead);
    PageFaultAhead(const PageFaultAhead&) = delete;
    PageFaultAhead& operator=(const PageFaultAhead&) = delete;
    ~PageFaultAhead() { stop(); }

    // The writer has filled the first `bytes` bytes of the block.
    void written(std::size_t bytes);
    void stop();

private:
    void run(std::uintptr_t begin, std::uintptr_t first, std::uintptr_t last, std::size_t lead);

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> written_{0};
    std::size_t notified_ = 0;  // the writer's own: what it last woke the thread for
    std::thread worker_;
};

}  // namespace mb::platform
