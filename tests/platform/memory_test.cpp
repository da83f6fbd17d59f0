#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace mb::platform {
namespace {

TEST(ZeroedBufferTest, HoldsExactlyTheSizeInZeroesOnBothSidesOfTheLargePageSize) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, large_page_worthy_bytes - 1,
                                   large_page_worthy_bytes, 3 * large_page_worthy_bytes + 7}) {
        SCOPED_TRACE(size);
        const auto bytes = zeroed_buffer(size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_TRUE(std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; }));
    }
}

// A value for each position that no zeroed or shifted page would hold.
std::uint8_t pattern_at(std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13 | 1); }

// The faulting thread works on the very pages a writer is filling: whatever
// it does must leave every byte the writer put there.
TEST(PageFaultAheadTest, LeavesEveryByteTheWriterPutsThere) {
    constexpr std::size_t size = (64 << 20) + 123;
    std::vector<std::uint8_t> block;
    block.reserve(size);
    {
        PageFaultAhead ahead(block.data(), block.capacity());
        for (std::size_t i = 0; i < size; ++i) block.push_back(pattern_at(i));
    }
    ASSERT_EQ(block.size(), size);
    for (std::size_t i = 0; i < size; ++i)
        ASSERT_EQ(block[i], pattern_at(i)) << "at " << i;
}

TEST(PageFaultAheadTest, StopsAtOnceAndAgainWithoutHarm) {
    constexpr std::size_t size = std::size_t{256} << 20;
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    PageFaultAhead ahead(block.get(), size);
    ahead.stop();
    ahead.stop();
    block[0] = 7;
    block[size - 1] = 9;
    EXPECT_EQ(block[0] + block[size - 1], 16);
}

// Pages of [data, data + size) that are in memory now.
std::size_t resident_pages(void* data, std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_core((size + page - 1) / page);
    if (::mincore(data, size, in_core.data()) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(std::ranges::count_if(in_core, [](unsigned char c) { return (c & 1) != 0; }));
}

// A block reserved for a body that never comes must not take its memory: the
// thread stays within its lead of what the writer reported.
TEST(PageFaultAheadTest, StaysWithinItsLeadOfTheWriter) {
    constexpr std::size_t size = std::size_t{512} << 20, lead = std::size_t{32} << 20;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    {
        PageFaultAhead ahead(block, size, lead);
        ahead.written(std::size_t{16} << 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The written part plus the lead, and one step of the thread's beyond it.
        EXPECT_LE(resident_pages(block, size) * page, (std::size_t{16} << 20) + lead + (std::size_t{8} << 20));
    }
    ::munmap(block, size);
}

TEST(PageFaultAheadTest, BlocksWithoutAWholePageAreLeftAlone) {
    std::uint8_t small[100] = {};
    {
        PageFaultAhead ahead(small + 1, sizeof small - 1);
        PageFaultAhead empty(small, 0);
        PageFaultAhead none;
    }
    EXPECT_TRUE(std::ranges::all_of(small, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace mb::platform
