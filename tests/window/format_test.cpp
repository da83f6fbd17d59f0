/*
 * Checks both text formatters against tables of exact strings: byte sizes in whole KB, then MB
 * with one decimal from 1 048 576 bytes and GB with two decimals from 1 073 741 824, rounded to
 * nearest; times left in seconds below 90, then in minutes, both rounded up.
 */
#include "launcher/window/format.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(FormatByteSize, PicksTheUnitAndItsDecimals) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 KB"},
        {1023, "1 KB"},
        {1536, "2 KB"},
        {1'048'575, "1024 KB"},
        {1'048'576, "1.0 MB"},
        {3 * 1'048'576 + 104'858, "3.1 MB"},
        {1'073'741'823, "1024.0 MB"},
        {1'073'741'824, "1.00 GB"},
        {5'905'580'032, "5.50 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(mb::format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatTimeLeft, SecondsBelowNinetyThenMinutesBothRoundedUp) {
    struct Case {
        std::uint64_t remaining;
        double speed;
        const char* text;
    };
    // Remaining divided by speed gives the seconds: 1205 / 10 is 120.5 s, about 2.01 min, shown as
    // 3.
    const Case cases[] = {
        {892, 10, "90 sec"},     // 89.2 s
        {900, 10, "2 min"},      // exactly 90 s
        {1205, 10, "3 min"},     // 120.5 s
        {0, 1000, "0 sec"},
        {1, 1e9, "1 sec"},
        {3600, 1, "60 min"},
        {std::numeric_limits<std::uint64_t>::max(), 1e-300, "18446744073709551615 min"},  // saturates
    };
    for (const auto& c : cases) EXPECT_EQ(mb::format_time_left(c.remaining, c.speed), c.text) << c.remaining;
}

}  // namespace
