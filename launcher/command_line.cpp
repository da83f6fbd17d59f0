/*
 * Turns the launcher's arguments into CommandLineOptions by looking each one up in a fixed table,
 * where every entry says whether it takes a value and holds a function that writes it into the
 * options. The feed and install defaults come from the build settings and from where the
 * executable lives.
 */
#include "launcher/command_line.hpp"

#include <array>

#include <fmt/format.h>

#include "launcher/build_settings.hpp"
#include "platform/process.hpp"

namespace mb {

std::string default_feed_url() { return fmt::format("https://{}/live/", build::default_feed_host); }

std::filesystem::path default_install_folder() {
    const auto exe = platform::executable_path();
    // An unknown executable path, or one with no folder part, falls back to the current folder.
    if (!exe || !exe->has_parent_path() || exe->parent_path().empty()) return ".";
    return exe->parent_path();
}

namespace {

enum class Takes { Flag, Value };

struct OptionSpec {
    std::string_view name;
    Takes takes;
    // Flags are handed an empty string, which their functions ignore.
    void (*apply)(CommandLineOptions&, std::string&&);
};

constexpr std::array option_table{
    OptionSpec{"--feed", Takes::Value, [](CommandLineOptions& o, std::string&& v) { o.feed = std::move(v); }},
    OptionSpec{"--install", Takes::Value, [](CommandLineOptions& o, std::string&& v) { o.install = std::move(v); }},
    OptionSpec{"--check", Takes::Flag, [](CommandLineOptions& o, std::string&&) { o.mode = RunMode::Check; }},
    OptionSpec{"--update", Takes::Flag, [](CommandLineOptions& o, std::string&&) { o.mode = RunMode::Update; }},
    OptionSpec{"--repair", Takes::Flag, [](CommandLineOptions& o, std::string&&) { o.mode = RunMode::Repair; }},
    OptionSpec{"--first-install", Takes::Flag,
               [](CommandLineOptions& o, std::string&&) { o.first_install = true; }},
    OptionSpec{"--prepare-folder", Takes::Value,
               [](CommandLineOptions& o, std::string&& v) { o.prepare_folder = std::move(v); }},
    OptionSpec{"--remove-original", Takes::Value,
               [](CommandLineOptions& o, std::string&& v) { o.remove_original = std::move(v); }},
};

}  // namespace

std::expected<CommandLineOptions, std::string> parse_command_line(std::span<const std::string> args,
                                                                  CommandLineOptions options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionSpec* spec = nullptr;
        // Only an exact match counts, so a form such as "--feed=x" is reported as an unknown
        // option.
        for (const auto& candidate : option_table)
            if (candidate.name == arg) spec = &candidate;
        if (spec == nullptr) return std::unexpected(fmt::format("unknown option {}", arg));
        std::string value;
        if (spec->takes == Takes::Value) {
            // A value option given as the last argument is an error, e.g. "--feed" alone. The next
            // argument is taken as it stands, even if it starts with "--".
            if (i + 1 == args.size()) return std::unexpected(fmt::format("{} needs a value", spec->name));
            value = args[++i];
        }
        // Later options overwrite earlier ones: "--check --repair" leaves the mode at Repair.
        spec->apply(options, std::move(value));
    }
    return options;
}

}  // namespace mb
