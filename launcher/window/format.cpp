/*
 * Turns byte counts and a transfer rate into the short texts the status card shows.
 * format_time_left passes its rounded-up quotient through saturate_to_u64, so a rate of zero still
 * prints a number: an infinite quotient becomes the largest count and a NaN becomes 0.
 */
#include "launcher/window/format.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace mb {

std::uint64_t saturate_to_u64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::string format_byte_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    const auto n = static_cast<double>(bytes);
    if (bytes >= gib) return fmt::format("{:.2f} GB", n / static_cast<double>(gib));
    if (bytes >= mib) return fmt::format("{:.1f} MB", n / static_cast<double>(mib));
    // Anything under one MiB is shown in KB, rounded to whole units: 3000 bytes prints "3 KB" and
    // 0 bytes prints "0 KB".
    return fmt::format("{:.0f} KB", n / static_cast<double>(kib));
}

std::string format_time_left(std::uint64_t remaining_bytes, double bytes_per_second) {
    const double seconds = static_cast<double>(remaining_bytes) / bytes_per_second;
    if (seconds < 90) return fmt::format("{} sec", saturate_to_u64(std::ceil(seconds)));
    return fmt::format("{} min", saturate_to_u64(std::ceil(seconds / 60)));
}

}  // namespace mb
