#include "launcher/self_update.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "brondal-patch/file_ops.hpp"
#include "feed/checked_reads.hpp"
#include "feed/feed_loader.hpp"
#include "feed/pack_member.hpp"
#include "feed/transfer.hpp"
#include "launcher/build_settings.hpp"
#include "launcher/output_lines.hpp"
#include "platform/executable_swap.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"

namespace mb {

std::uint64_t next_version_number(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size()) return 0;
    return value;
}

std::vector<std::uint64_t> parse_dotted_version(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const auto dot = text.find('.');
        numbers.push_back(next_version_number(text.substr(0, dot)));
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

bool dotted_version_is_newer(std::string_view candidate, std::string_view running) {
    // Lexicographic order is exactly "first unequal part decides, else the longer wins".
    return parse_dotted_version(running) < parse_dotted_version(candidate);
}

bool launcher_version_is_newer(std::string_view feed_version) {
    return dotted_version_is_newer(feed_version, build::launcher_version);
}

std::filesystem::path launcher_companion(const std::filesystem::path& executable, std::string_view extension) {
    auto companion = executable;
    companion.replace_extension(extension);
    return companion;
}

namespace {

// A launcher started as its own "old" or "new" file would clear or overwrite
// itself before it has a second name.
Result<void> refuse_companion_name(const std::filesystem::path& executable) {
    for (const auto* extension : {"new", "old"})
        if (launcher_companion(executable, extension) == executable)
            return fail_message(fmt::format("{}: a launcher with the name of its update files cannot replace itself",
                                            executable.string()));
    return {};
}

}  // namespace

Result<void> swap_in_executable(const std::filesystem::path& executable, std::span<const std::uint8_t> bytes) {
    const auto new_file = launcher_companion(executable, "new");
    const auto old_file = launcher_companion(executable, "old");
    if (auto refused = refuse_companion_name(executable); !refused) return refused;
    const auto swapped = platform::swap_executable(executable, new_file, old_file, bytes);
    if (swapped) return {};
    const auto& failure = swapped.error();
    const auto& concerned = failure.step == platform::SwapStep::WriteNew ? new_file : executable;
    return fail(io_error_at(concerned, IoCause::from_errno(failure.error.value())));
}

Result<SelfUpdateOutcome> self_update(const JobContext& context) {
    const auto executable = platform::executable_path();
    if (!executable) return SelfUpdateOutcome{};
    // Without the running file's bytes it counts as another build than the feed's.
    return self_update_executable(context, *executable, platform::running_program_file().value_or(""));
}

Result<SelfUpdateOutcome> self_update_executable(const JobContext& context, const std::filesystem::path& executable,
                                                 const std::filesystem::path& running_file) {
    auto feed = load_feed(context);
    if (!feed) return fail(std::move(feed.error()));
    if (!feed->launcher) return SelfUpdateOutcome{};
    const ProgramRef& launcher = *feed->launcher;
    if (!launcher_version_is_newer(launcher.version)) return SelfUpdateOutcome{};
    if (launcher.files.empty()) return fail_message("the feed's launcher has no file");
    const BaseFile& file = launcher.files.front();
    const auto holds_the_new_build = [&](const std::filesystem::path& path) {
        const auto digest = hash_file_sha256(path);
        return digest && *digest == file.sha256;
    };

    if (holds_the_new_build(running_file)) return SelfUpdateOutcome{};

    // Fetched before the lock, so that the lock is held for moments only.
    auto table = read_pack_table(launcher.pack, release_fetcher(context));
    if (!table) return fail(std::move(table.error()));
    auto pack = check_pack_download(launcher.pack, context);
    if (!pack) return fail(std::move(pack.error()));
    auto content = extract_from_pack(*pack, *table, file.sha256, file.bytes);
    if (!content) return fail(std::move(content.error()));

    // One launcher at a time from here on: two started together would write
    // the same "new" file while the other moves it in and starts it. The wait
    // is bounded: the holder may be this launcher's own caller, guarding
    // against overlapping runs, which lets go only once this run ends.
    if (auto refused = refuse_companion_name(executable); !refused) return fail(std::move(refused.error()));
    const auto folder = executable.parent_path();
    const auto lock = platform::lock_executable_swap(executable, swap_lock_patience);
    if (!lock && lock.error() == std::errc::operation_would_block)
        return fail_message(fmt::format("{}: locked by another process (flock) for {} s; the running launcher goes on",
                                        folder.string(), swap_lock_patience.count() / 1000));
    if (!lock) return fail(io_error_at(folder, lock.error()));
    // A launcher beside this one put the new build in place meanwhile: it is
    // started just as if this one had made the swap.
    if (holds_the_new_build(executable)) return SelfUpdateOutcome{true, executable};

    if (auto swapped = swap_in_executable(executable, *content); !swapped) return fail(std::move(swapped.error()));
    return SelfUpdateOutcome{true, executable};
}

platform::ProcessEnd restart_launcher(const std::filesystem::path& executable, std::span<const std::string> arguments,
                                      RunMode mode) {
    // Started the way this one was: through the dynamic loader where the
    // folder may forbid running files.
    const auto spec = platform::launcher_start(executable, {arguments.begin(), arguments.end()});

    if (mode == RunMode::Update || mode == RunMode::Repair) {
        // The caller sees one run: ending this process ends the new launcher
        // too, a signal to end it reaches the launcher doing the work, and a
        // signal that ends that launcher ends this process alike.
        const auto end = platform::spawn_stand_in_and_wait(spec);
        if (end) return *end;
        write_output_line(stderr, fmt::format("starting the updated launcher: {}", describe_system_error(end.error())));
        return 1;
    }
    if (const auto started = platform::spawn_detached(spec); !started) {
        write_output_line(stderr,
                          fmt::format("starting the updated launcher: {}", describe_system_error(started.error())));
        return 1;
    }
    return 0;
}

}  // namespace mb
