/*
 * Implements WdfEntryTable. entries_ holds the entries in insertion order, and slots_ is a
 * power-of-two linear-probing index whose nonzero values are entry positions plus one. slot_of
 * walks from the keyed hash until it finds the uid or an empty slot; insert and find both go
 * through it. Growing rebuilds every slot from entries_.
 */
#include "brondal-data/wdf_entry_table.hpp"

#include <algorithm>
#include <bit>

namespace mb {

namespace {

// Room for `count` entries at no more than half the slots.
std::size_t slots_for(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(2 * count, 16)); }

}  // namespace

std::size_t WdfEntryTable::slot_of(std::uint32_t uid) const {
    const std::size_t mask = slots_.size() - 1;
    // The slot count is a power of two, so masking acts as modulo; since the table stays under
    // half full, the probe always meets an empty slot.
    std::size_t slot = hash_(uid) & mask;
    while (slots_[slot] != 0 && entries_[slots_[slot] - 1].uid != uid) slot = (slot + 1) & mask;
    return slot;
}

void WdfEntryTable::rebuild(std::size_t slot_count) {
    slots_.assign(slot_count, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        slots_[slot_of(entries_[i].uid)] = static_cast<std::uint32_t>(i + 1);
}

void WdfEntryTable::reserve(std::size_t count) {
    entries_.reserve(count);
    if (slots_for(count) > slots_.size()) rebuild(slots_for(count));
}

bool WdfEntryTable::insert(const WdfEntry& entry) {
    // Grows to twice the minimum: an empty table's first insert makes 32 slots, and the 17th
    // insert goes to 128.
    if (slots_for(entries_.size() + 1) > slots_.size()) rebuild(slots_for(entries_.size() + 1) * 2);
    const std::size_t slot = slot_of(entry.uid);
    if (slots_[slot] != 0) return false;
    entries_.push_back(entry);
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    return true;
}

const WdfEntry* WdfEntryTable::find(std::uint32_t uid) const {
    // A table that has had no reserve or insert has no slots at all.
    if (slots_.empty()) return nullptr;
    const std::uint32_t index = slots_[slot_of(uid)];
    return index == 0 ? nullptr : &entries_[index - 1];
}

}  // namespace mb
