#include "launcher/entry.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "feed/release_source.hpp"
#include "launcher/release_key.hpp"
#include "platform/process.hpp"

namespace mb {

namespace {

void warn_hardening_failures() {
    for (const auto& failure : platform::apply_hardening())
        fmt::print(stderr, "hardening: {} not applied ({}); continuing\n", failure.step, failure.error);
}

std::uint8_t not_built_yet(std::string_view what) {
    fmt::print(stderr, "{} is not built yet\n", what);
    return 1;
}

}  // namespace

std::uint8_t launcher_main(std::span<const std::string> argv, const WindowRunner& run_window) {
    warn_hardening_failures();

    CommandLineOptions defaults;
    defaults.feed = default_feed_url();
    defaults.install = default_install_folder();
    auto parsed = parse_command_line(argv.empty() ? argv : argv.subspan(1), std::move(defaults));
    if (!parsed) {
        fmt::print(stderr, "{}\n{}\n", parsed.error(), usage_line);
        return 2;
    }
    const CommandLineOptions& options = *parsed;

    if (options.prepare_folder) return not_built_yet("--prepare-folder");

    auto source = open_release_source(options.feed);
    if (!source) {
        fmt::print(stderr, "{}\n", source.error());
        return 2;
    }
    JobContext context{options.install, std::move(*source), std::make_shared<TransferControl>(), release_public_key()};

    switch (options.mode) {
        case RunMode::Check: return not_built_yet("--check");
        case RunMode::Update: return not_built_yet("--update");
        case RunMode::Repair: return not_built_yet("--repair");
        case RunMode::Window: break;
    }
    return run_window(options, std::move(context));
}

}  // namespace mb
