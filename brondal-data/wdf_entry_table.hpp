#pragma once
// An archive's directory indexed by uid: open addressing over a slot array
// kept at most half full, with keyed hashing so that a crafted directory
// cannot pile its uids into one run. A node-based map of the largest
// directory accepted (4,194,304 entries) would cost several times the memory
// and time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brondal-data/seeded_hash.hpp"

namespace mb {

struct WdfEntry {
    std::uint32_t uid = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t extra = 0;  // kept, never interpreted
    friend bool operator==(const WdfEntry&, const WdfEntry&) = default;
};

class WdfEntryTable {
public:
    void reserve(std::size_t count);
    // False, changing nothing, when the uid is already present.
    bool insert(const WdfEntry& entry);
    const WdfEntry* find(std::uint32_t uid) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::size_t slot_of(std::uint32_t uid) const;
    void rebuild(std::size_t slot_count);

    SeededHash hash_;
    std::vector<WdfEntry> entries_;     // in directory order
    std::vector<std::uint32_t> slots_;  // 0: empty; otherwise an index into entries_ plus one
};

}  // namespace mb
