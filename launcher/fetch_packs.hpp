#pragma once
// Brings every pack member a job will need into the patch cache: whole packs
// or byte ranges, members already cached skipped, with paced byte progress,
// the pause flag and the speed limit of the shared TransferControl.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"
#include "feed/expected_file.hpp"
#include "feed/pack_member.hpp"
#include "feed/transfer.hpp"

namespace mb {

inline constexpr std::chrono::milliseconds pause_poll_interval{100};

// Where the download callback reads the time and sleeps; tests stand in for it.
struct DownloadClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep_for;

    static DownloadClock system();
};

// The state of one fetch_packs call, shared with its per-chunk callback.
struct DownloadContext {
    const JobContext& job_context;
    std::uint64_t done = 0;  // bytes received from the release source in this call
    std::chrono::steady_clock::time_point last_report{};
    const EventSink& sink;
    std::uint64_t total = 0;  // bytes this call expects to receive
    std::chrono::steady_clock::time_point start{};  // the base of the speed limit
    DownloadClock clock = DownloadClock::system();
};

// The ProgressFn of every fetch: waits while paused (the chunk counts once the
// pause ends), counts the bytes, sends a Progress at most every 50 ms, and
// sleeps so that the call's average rate stays at or below the speed limit.
void download_progress(DownloadContext& context, std::uint64_t n);

struct PlannedMember {
    std::string name;  // the content's SHA-256, also its name in pack and cache
    std::uint64_t expected_size = 0;
    friend bool operator==(const PlannedMember&, const PlannedMember&) = default;
};

// One list per pack, in the order of the pack list; members in the order in
// which they were first needed.
using FetchPlan = std::vector<std::vector<PlannedMember>>;

// Members absent from the cache (or failing their check there), each assigned
// to the first pack that holds it. "no pack in the feed holds <path>" when no
// pack does.
Result<FetchPlan> plan_fetch(const std::filesystem::path& install_folder, std::span<const ExpectedFile> needed,
                             std::span<const LoadedPack> packs);

// The compressed sizes of the members listed for pack number `index`
// (saturating, so a hostile table cannot wrap the sum).
std::uint64_t sum_file_bytes(const FetchPlan& plan, std::span<const LoadedPack> packs, std::size_t index);

// A pack is downloaded whole when its needed members make up at least half
// of it: 2 × needed_bytes ≥ pack_bytes.
bool fetch_whole_pack(std::uint64_t needed_bytes, std::uint64_t pack_bytes);

// StageStarted(Download), Progress {0, total}, the downloads, Progress
// {total, total}. Members stored before a failure stay in the cache.
Result<void> fetch_packs(const JobContext& context, std::span<const ExpectedFile> needed,
                         std::span<const LoadedPack> packs, const EventSink& sink);

}  // namespace mb
