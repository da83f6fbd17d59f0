#pragma once
// The "Launcher settings" window: the two window switches, the download limit,
// the install folder and the repair of the install.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mb {

struct LauncherApp;

// The download limit choice; its value is the index `speed_limit_choice` holds.
enum class SpeedLimit : std::uint64_t { Unlimited = 0, TenMegabytes = 1, TwentyFiveMegabytes = 2 };

struct SpeedLimitChoice {
    std::string_view label;
    std::uint64_t bytes_per_second;  // 0: no limit
};

// Labels say MB/s; the rates are multiples of 2^20 bytes.
inline constexpr std::array<SpeedLimitChoice, 3> speed_limit_choices{{
    {"Unlimited", 0},
    {"10 MB/s", 10ull << 20},
    {"25 MB/s", 25ull << 20},
}};

inline constexpr std::array<std::string_view, 3> speed_limit_labels{
    speed_limit_choices[0].label, speed_limit_choices[1].label, speed_limit_choices[2].label};

// The rate a choice writes into the shared transfer switches.
std::uint64_t speed_limit_rate(std::uint64_t choice);

// "Verify and repair files" can be pressed: no job runs and the phase is
// Ready or Interrupted.
bool repair_enabled(const LauncherApp& app);
// What its click does: busy and repairing, the error text cleared, Repair sent,
// and the window closed from the next frame.
void start_repair(LauncherApp& app);

// The window's content, run in each frame the window shows.
void settings_window(LauncherApp& app);

// The "Download limit" label and its drop-down; true when the choice changed.
bool download_limit_row(std::uint64_t& choice);

// The drop-down's entries; true when an entry other than the current one was
// clicked, which then becomes the choice.
bool download_limit_choices(std::uint64_t& choice, std::span<const std::string_view> labels);

}  // namespace mb
