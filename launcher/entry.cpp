#include "launcher/entry.hpp"

#include <cstdio>
#include <future>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "feed/release_source.hpp"
#include "launcher/console.hpp"
#include "launcher/folder_prep.hpp"
#include "launcher/output_lines.hpp"
#include "launcher/release_key.hpp"
#include "launcher/self_update.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/streams.hpp"

namespace mb {

namespace {

void warn_hardening_failures() {
    for (const auto& failure : platform::apply_hardening())
        write_output_line(stderr, fmt::format("hardening: {} not applied ({}); continuing", failure.step, failure.error));
}

// The exit code to end with when the launcher replaced itself and started the
// new build; nothing when the running launcher goes on.
std::optional<platform::ProcessEnd> update_launcher(const JobContext& context, RunMode mode,
                                            std::span<const std::string> arguments) {
    const auto outcome = self_update(context);
    if (!outcome) {
        write_output_line(stderr, fmt::format("launcher update: {}", display_patch_error(outcome.error())));
        return std::nullopt;
    }
    if (!outcome->replaced) return std::nullopt;
    return restart_launcher(outcome->executable, arguments, mode);
}

}  // namespace

void start_process(int argc, const char* const* argv) {
    // Before anything here changes how a signal is handled.
    platform::note_caller_signals();
    platform::note_running_program(argc, argv);
    platform::keep_standard_streams_open();
    // A reader that went away must not take the exit code with it, in any
    // mode: a usage error or a warning may be the first thing written.
    platform::keep_running_on_broken_pipe();
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

platform::ProcessEnd launcher_main(std::span<const std::string> argv, const WindowRunner& run_window) {
    warn_hardening_failures();

    CommandLineOptions defaults;
    defaults.feed = default_feed_url();
    defaults.install = default_install_folder();
    const auto arguments = argv.empty() ? argv : argv.subspan(1);
    auto parsed = parse_command_line(arguments, std::move(defaults));
    if (!parsed) {
        write_output_line(stderr, parsed.error());
        write_output_line(stderr, usage_line);
        return 2;
    }
    const CommandLineOptions& options = *parsed;

    if (options.prepare_folder) return prepare_folder(*options.prepare_folder);

    auto source = open_release_source(options.feed);
    if (!source) {
        write_output_line(stderr, source.error());
        return 2;
    }
    JobContext context{options.install, std::move(*source), std::make_shared<TransferControl>(), release_public_key()};

    std::shared_future<void> original_removed;
    if (options.remove_original) original_removed = start_remove_original_thread(*options.remove_original);
    remove_old_executable();

    if (options.mode == RunMode::Check) return run_check(context, launcher_jobs());

    if (const auto restarted = update_launcher(context, options.mode, arguments)) {
        // The copy matches this build, not the one now at our path: only this
        // process can still recognise it, so it sees the removal through.
        if (original_removed.valid()) original_removed.wait();
        return *restarted;
    }

    if (options.mode == RunMode::Update || options.mode == RunMode::Repair)
        return run_console_job(context, options.mode, launcher_jobs());
    return run_window(options, std::move(context));
}

}  // namespace mb
