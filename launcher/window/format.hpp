#pragma once
// Byte counts and remaining times as the status card shows them.

#include <cstdint>
#include <string>

namespace mb {

// "1.00 GB", "1.0 MB" or "1024 KB": the largest unit that fits, with two, one
// or no decimals.
std::string format_byte_size(std::uint64_t bytes);

// Float to integer the way a saturating cast does it: NaN and negatives 0,
// values beyond the range the largest number.
std::uint64_t saturate_to_u64(double value);

// "{} sec" below 90 seconds, else "{} min", both rounded up.
std::string format_time_left(std::uint64_t remaining_bytes, double bytes_per_second);

}  // namespace mb
