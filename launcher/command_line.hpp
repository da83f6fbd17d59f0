#pragma once
// The options of the launcher's command line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mb {

enum class RunMode : std::uint8_t { Window = 0, Check = 1, Update = 2, Repair = 3 };

struct CommandLineOptions {
    std::string feed;
    std::filesystem::path install;
    RunMode mode = RunMode::Window;
    bool first_install = false;
    std::optional<std::string> prepare_folder;
    std::optional<std::string> remove_original;
};

inline constexpr std::string_view usage_line =
    "usage: MarivoltBrondal [--feed <url or folder>] [--install <game folder>] [--check | --update | --repair]";

// "https://" + the default release server + "/live/".
std::string default_feed_url();

// The folder that holds the running executable, or "." when it cannot be told.
std::filesystem::path default_install_folder();

// Applies `args` (without the program's own path) over `defaults`. The error
// is the text to print before the usage line.
std::expected<CommandLineOptions, std::string> parse_command_line(std::span<const std::string> args,
                                                                  CommandLineOptions defaults);

}  // namespace mb
