#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

namespace mb::platform {

namespace {

// Steps of a few large pages keep the faulting thread just ahead of its writer and quick to stop.
constexpr std::size_t fault_step_bytes = 8 << 20;

// Whole pages inside [data, data + size): [first, last).
std::pair<std::uintptr_t, std::uintptr_t> whole_pages(void* data, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    return {first, std::max(first, last)};
}

}  // namespace

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto [first, last] = whole_pages(data, size);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

std::vector<std::uint8_t> zeroed_buffer(std::size_t size) {
    // The kernel's zeroing of new pages is most of what a large buffer costs;
    // from this size on a second thread zeroes the back half meanwhile.
    constexpr std::size_t split_zeroing_bytes = 16 << 20;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    if (size >= large_page_worthy_bytes) prefer_large_pages(bytes.data(), bytes.capacity());
    std::optional<PageFaultAhead> back_half;
    if (size >= split_zeroing_bytes) back_half.emplace(bytes.data() + size / 2, size - size / 2);
    bytes.resize(size);
    return bytes;
}

PageFaultAhead::PageFaultAhead(void* data, std::size_t size, std::size_t lead) {
#ifdef MADV_POPULATE_WRITE
    const auto [first, last] = whole_pages(data, size);
    if (last == first) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    try {
        worker_ = std::thread([this, begin, first, last, lead] { run(begin, first, last, lead); });
    } catch (const std::system_error&) {
        // No thread: the writer faults the pages in itself, as it would anyway.
    }
#else
    (void)data;
    (void)size;
    (void)lead;
#endif
}

void PageFaultAhead::run(std::uintptr_t begin, std::uintptr_t first, std::uintptr_t last, std::size_t lead) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t step = fault_step_bytes;
    for (std::uintptr_t at = first; at < last; at += step) {
        const std::uintptr_t length = std::min(step, last - at);
        const std::size_t step_end = at + length - begin;
        for (std::size_t seen = written_.load(std::memory_order_relaxed);
             step_end > seen && step_end - seen > lead && !stopping_.load(std::memory_order_relaxed);
             seen = written_.load(std::memory_order_relaxed))
            written_.wait(seen, std::memory_order_relaxed);
        if (stopping_.load(std::memory_order_relaxed)) return;
        if (::madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return;
    }
#else
    (void)begin;
    (void)first;
    (void)last;
    (void)lead;
#endif
}

void PageFaultAhead::written(std::size_t bytes) {
    written_.store(bytes, std::memory_order_relaxed);
    // A waiting thread needs waking only once the writer has moved a step on;
    // waking it for every small piece would cost more than the faults it saves.
    if (bytes < notified_ || bytes - notified_ >= fault_step_bytes) {
        notified_ = bytes;
        written_.notify_one();
    }
}

void PageFaultAhead::stop() {
    stopping_.store(true, std::memory_order_relaxed);
    // Wakes a thread waiting for the writer: `written_` changes, so its wait ends.
    written_.store(SIZE_MAX, std::memory_order_relaxed);
    written_.notify_one();
    if (worker_.joinable()) worker_.join();
}

}  // namespace mb::platform
