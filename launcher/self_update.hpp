#pragma once
// The launcher replacing its own executable with the newer build the feed
// names, and starting that build in its place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/patch_error.hpp"
#include "launcher/command_line.hpp"
#include "platform/process.hpp"

namespace mb {

struct JobContext;

// One dotted part as an unsigned number: digits with at most one leading '+'.
// Anything else (empty, a '-', another character, too large for 64 bits) is 0.
std::uint64_t next_version_number(std::string_view part);

// Every '.'-separated part through next_version_number.
std::vector<std::uint64_t> parse_dotted_version(std::string_view text);

// Whether `candidate` is greater than `running`, part by part from the first;
// when one is the other's beginning, the longer one is greater.
bool dotted_version_is_newer(std::string_view candidate, std::string_view running);

// Whether the feed's launcher version is greater than this build's own.
bool launcher_version_is_newer(std::string_view feed_version);

// The file beside `executable` with its extension replaced (or added):
// "MarivoltBrondal" gives "MarivoltBrondal.new" for "new".
std::filesystem::path launcher_companion(const std::filesystem::path& executable, std::string_view extension);

struct SelfUpdateOutcome {
    bool replaced = false;
    // The path the new launcher now stands at; set when replaced. Taken before
    // the swap, since the running process no longer knows its name after it.
    std::filesystem::path executable;
};

// Not replaced when the running executable cannot be located, the feed has no
// newer launcher, or the newer one is byte for byte the running one. Replaced
// also when another launcher has already put the newer one at the path.
Result<SelfUpdateOutcome> self_update(const JobContext& context);

// The same for the launcher at `executable` whose running program's bytes are
// read from `running_file`; the swap is made under the swap lock.
Result<SelfUpdateOutcome> self_update_executable(const JobContext& context, const std::filesystem::path& executable,
                                                 const std::filesystem::path& running_file);

// Puts `bytes` in the place of `executable`: written to the "new" companion
// with the executable's permission bits, the current file kept as the "old"
// companion, then "new" renamed over the executable. Where the file system
// allows a second link to the running file, the executable's path names a
// whole launcher at every instant.
Result<void> swap_in_executable(const std::filesystem::path& executable, std::span<const std::uint8_t> bytes);

// How long a self-update waits for the swap lock of the launcher.
inline constexpr std::chrono::milliseconds swap_lock_patience{5000};

// Starts the launcher at `executable` with `arguments` (those after the
// program's own path), through the dynamic loader when this one was started
// through it. Update and Repair wait and give the low 8 bits of its exit code,
// or the signal that ended it, passing on the signals that end a run and
// taking it along when this process is killed; Window returns 0 once it runs,
// and that launcher lives on. 1 when it cannot be started.
platform::ProcessEnd restart_launcher(const std::filesystem::path& executable, std::span<const std::string> arguments,
                                      RunMode mode);

}  // namespace mb
