#pragma once
// The generated table behind the GBK encoder (see scripts/gen-gbk-table.mjs).

#include <cstdint>
#include <span>

namespace mb::gbk_detail {

struct GbkMapping {
    std::uint16_t code_point;
    std::uint16_t code;  // two bytes, lead byte high; below 0x100 a single byte
};

// Every mapped code point once, in increasing order.
std::span<const GbkMapping> gbk_mappings();

}  // namespace mb::gbk_detail
