/*
 * Checks WdfEntryTable, which holds entries keyed by uid. An insert with a uid already present
 * fails and keeps the first entry, find returns null for an absent uid, and the table grows past
 * its reserve.
 */
#include "brondal-data/wdf_entry_table.hpp"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(WdfEntryTable, FindsWhatWasInsertedAndRefusesRepeats) {
    WdfEntryTable table;
    // Find works on a table that has never reserved or inserted anything.
    EXPECT_EQ(table.find(0), nullptr);
    table.reserve(2);
    ASSERT_TRUE(table.insert({0, 1, 2, 3}));
    // Both ends of the uid range, 0 and 0xFFFFFFFF, are ordinary keys.
    ASSERT_TRUE(table.insert({0xFFFFFFFF, 4, 5, 6}));
    EXPECT_FALSE(table.insert({0, 9, 9, 9}));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(*table.find(0), (WdfEntry{0, 1, 2, 3}));
    EXPECT_EQ(*table.find(0xFFFFFFFF), (WdfEntry{0xFFFFFFFF, 4, 5, 6}));
    EXPECT_EQ(table.find(1), nullptr);
}

TEST(WdfEntryTable, GrowsPastWhatWasReserved) {
    WdfEntryTable table;
    // Uids that share their low bits, so that probing runs are long.
    for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(table.insert({i << 16, i, 0, 0}));
    for (std::uint32_t i = 0; i < 5000; ++i) {
        ASSERT_NE(table.find(i << 16), nullptr);
        EXPECT_EQ(table.find(i << 16)->offset, i);
        EXPECT_FALSE(table.insert({i << 16, 0, 0, 0}));
        // A uid that differs only in its low bit is not found, so matching compares the whole uid
        // and not its probe position.
        EXPECT_EQ(table.find((i << 16) | 1), nullptr);
    }
}

}  // namespace
}  // namespace mb
