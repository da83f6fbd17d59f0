#pragma once
// Window mode: the channels, the start-up state and the window's run.

#include <cstdint>
#include <optional>
#include <string>

#include "feed/transfer.hpp"
#include "launcher/command_line.hpp"
#include "launcher/window/startup_state.hpp"

namespace mb {

// Absent when `feed` is the built-in default feed URL byte for byte.
std::optional<std::string> custom_feed_of(const std::string& feed);

// Creates the two channels and packs them with the job context and the
// start-up facts.
StartupState make_startup_state(const CommandLineOptions& options, JobContext context);

// Opens the launcher window and runs it until it is closed: 0, or 1 with the
// failure's text on standard error.
std::uint8_t run_window(const CommandLineOptions& options, JobContext context);

}  // namespace mb
