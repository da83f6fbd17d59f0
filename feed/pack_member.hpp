#pragma once
// Pack members: zstd frames named by the SHA-256 of their content, taken out
// of a pack and trusted only once they decompress to exactly the expected
// size and hash to their name.

#include <cstdint>
#include <span>
#include <string_view>

#include "error/patch_error.hpp"
#include "feed/bytes.hpp"
#include "feed/manifest.hpp"
#include "feed/records.hpp"
#include "feed/transfer.hpp"

namespace mb {

// One pack of the feed with its checked table, as the jobs carry it.
struct LoadedPack {
    PackRef pack;
    PackTable table;
    friend bool operator==(const LoadedPack&, const LoadedPack&) = default;
};

// The member's content, or "file <name> is damaged" whatever went wrong.
Result<Bytes> decompress_member(std::span<const std::uint8_t> compressed, std::string_view name,
                                std::uint64_t expected_size);

// Memory that a run of member reads reuses for content it drops after use
// (checked, written out, then forgotten). Fresh pages cost more to fill on
// first touch than decompressing into them; reused ones cost nothing.
class MemberScratch {
public:
    // `size` bytes of room, their contents unspecified; a view into memory the
    // scratch keeps until a larger size is asked for.
    std::span<std::uint8_t> room(std::size_t size);

private:
    Bytes bytes_;
};

// decompress_member into `scratch`: the content lives until the scratch's next use.
Result<std::span<const std::uint8_t>> decompress_member(std::span<const std::uint8_t> compressed,
                                                        std::string_view name, std::uint64_t expected_size,
                                                        MemberScratch& scratch);

// "the pack has no file <name>" when the table lacks it or its range lies
// outside the pack; otherwise decompress_member of that range.
Result<Bytes> extract_from_pack(std::span<const std::uint8_t> pack, const PackTable& table, std::string_view name,
                                std::uint64_t expected_size);

Result<LoadedPack> load_pack(const JobContext& context, const PackRef& pack_ref);

PackRef clone_pack_ref(const PackRef& pack_ref);

}  // namespace mb
