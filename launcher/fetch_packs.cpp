/*
 * Downloads the pack members a job lacks into the patch cache. plan_fetch skips names that are
 * already cached and assigns each remaining name to a pack. fetch_packs then sizes each pack's
 * work and picks, per pack, one whole download or one ranged request per member. Every fetch
 * reports through a single DownloadContext, whose callback pauses, paces Progress events and
 * enforces the speed limit against the call's start time. The plan must exist before the total is
 * summed, and the total must exist before the first Progress event.
 */
#include "launcher/fetch_packs.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "brondal-patch/patch_cache.hpp"
#include "feed/sha256.hpp"
#include "feed/source_fetch.hpp"

namespace mb {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at the maximum instead of wrapping; the sum would overflow exactly when b exceeds the
// room left above a.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Time since `earlier`, or none when the clock reads earlier than that.
std::chrono::nanoseconds time_since(Clock::time_point now, Clock::time_point earlier) {
    // Returning zero keeps a clock that reads before `earlier` from producing a negative gap.
    return now > earlier ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - earlier)
                         : std::chrono::nanoseconds::zero();
}

// done / limit seconds as whole nanoseconds, held below the largest duration.
std::chrono::nanoseconds rate_target(std::uint64_t done, std::uint64_t limit) {
    // For example, 3,000,000 bytes done at a limit of 1,000,000 bytes per second gives 3e9 ns,
    // three seconds. The limit is never zero here, because download_progress returns before
    // calling when it is.
    const double nanos = static_cast<double>(done) / static_cast<double>(limit) * 1e9;
    // Half the rep's maximum is exactly representable as a double, so the cast below stays in
    // range.
    constexpr double largest = static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 2);
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::min(nanos, largest)));
}

// The member's range inside a pack of `pack_size` bytes, if it lies there.
std::optional<std::span<const std::uint8_t>> member_bytes(std::span<const std::uint8_t> pack, const Slice& slice) {
    // Testing `at` first keeps pack.size() - slice.at from underflowing, and comparing len against
    // the remaining room avoids computing at + len, which could wrap.
    if (slice.at > pack.size() || slice.len > pack.size() - slice.at) return std::nullopt;
    return pack.subspan(static_cast<std::size_t>(slice.at), static_cast<std::size_t>(slice.len));
}

// Downloads the pack once and checks its SHA-256 before storing anything, so a damaged pack leaves
// no member in the cache. Each member is then cut out of the verified bytes.
Result<void> fetch_whole(const JobContext& context, const LoadedPack& pack, std::span<const PlannedMember> members,
                         const ProgressFn& progress, MemberScratch& scratch) {
    auto bytes = source_fetch(context.release_source, pack.pack.path, std::nullopt, progress);
    if (!bytes) return fail(bytes.error());
    if (hash_bytes_sha256(*bytes) != pack.pack.sha256)
        return fail_message(fmt::format("downloaded {} is damaged", pack.pack.path));
    for (const PlannedMember& member : members) {
        const auto found = pack.table.find(member.name);
        // A name missing from the table and a slice running past the downloaded bytes fail with
        // the same message.
        const auto slice = found == pack.table.end() ? std::nullopt : member_bytes(*bytes, found->second);
        if (!slice) return fail_message(fmt::format("{} has no file {}", pack.pack.path, member.name));
        if (auto stored = cache_store(context.install_folder, member.name, member.expected_size, *slice, scratch);
            !stored)
            return stored;
    }
    return {};
}

// Sends one request per member, using the table's slice as the range; no pack hash applies here
// because the whole pack is never downloaded.
Result<void> fetch_by_range(const JobContext& context, const LoadedPack& pack,
                            std::span<const PlannedMember> members, const ProgressFn& progress,
                            MemberScratch& scratch) {
    for (const PlannedMember& member : members) {
        const auto found = pack.table.find(member.name);
        if (found == pack.table.end())
            return fail_message(fmt::format("{} has no file {}", pack.pack.path, member.name));
        auto bytes = source_fetch(context.release_source, pack.pack.path, found->second, progress);
        if (!bytes) return fail(bytes.error());
        if (auto stored = cache_store(context.install_folder, member.name, member.expected_size, *bytes, scratch);
            !stored)
            return stored;
    }
    return {};
}

}  // namespace

// The real clock: steady_clock time and a blocking sleep on the calling thread.
DownloadClock DownloadClock::system() {
    return DownloadClock{
        .now = [] { return Clock::now(); },
        .sleep_for = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); },
    };
}

void download_progress(DownloadContext& context, std::uint64_t n) {
    const TransferControl* control = context.job_context.control.get();
    // Polls every pause_poll_interval while the shared flag is set. Paused time still counts as
    // elapsed, so pacing after a pause sleeps less or not at all.
    while (control != nullptr && control->paused.load(std::memory_order_relaxed))
        context.clock.sleep_for(pause_poll_interval);

    context.done = saturating_add(context.done, n);

    const Clock::time_point now = context.clock.now();
    // last_report starts equal to start, so the first report waits one progress_interval. done
    // counts every byte received and can pass total, hence the clamp.
    if (time_since(now, context.last_report) >= progress_interval) {
        context.last_report = now;
        context.sink(event::Progress{std::min(context.done, context.total), context.total});
    }

    const std::uint64_t limit = control == nullptr ? 0 : control->speed_limit.load(std::memory_order_relaxed);
    if (limit == 0) return;
    // For example, with a limit of 1,000,000 B/s, 2,500,000 bytes done and 2 s elapsed, the target
    // is 2.5 s, so this sleeps 0.5 s and holds the average since start at the limit.
    const std::chrono::nanoseconds target = rate_target(context.done, limit);
    const std::chrono::nanoseconds elapsed = time_since(context.clock.now(), context.start);
    if (target > elapsed) context.clock.sleep_for(target - elapsed);
}

Result<FetchPlan> plan_fetch(const std::filesystem::path& install_folder, std::span<const ExpectedFile> needed,
                             std::span<const LoadedPack> packs) {
    // One empty list per pack, indexed like packs.
    FetchPlan plan(packs.size());
    std::unordered_set<std::string> seen;
    CacheScratch scratch;
    for (const ExpectedFile& file : needed) {
        if (!file.sha256) continue;
        const std::string& name = *file.sha256;
        // A content name needed by several files is planned only once; files without a sha256 are
        // skipped.
        if (!seen.insert(name).second) continue;
        // Any failure only means the member must be fetched.
        if (cache_lookup(install_folder, name, file.bytes, scratch)) continue;
        const auto holder =
            std::ranges::find_if(packs, [&](const LoadedPack& pack) { return pack.table.contains(name); });
        if (holder == packs.end()) return fail_message(fmt::format("no pack in the feed holds {}", file.path));
        plan[static_cast<std::size_t>(holder - packs.begin())].push_back(PlannedMember{name, file.bytes});
    }
    return plan;
}

std::uint64_t sum_file_bytes(const FetchPlan& plan, std::span<const LoadedPack> packs, std::size_t index) {
    std::uint64_t sum = 0;
    for (const PlannedMember& member : plan[index]) {
        const auto found = packs[index].table.find(member.name);
        // Names absent from the table add nothing here; the fetch reports them later.
        if (found != packs[index].table.end()) sum = saturating_add(sum, found->second.len);
    }
    return sum;
}

// For example, a 7-byte pack has a threshold of 7/2 + 7%2 = 4, so 4 needed bytes fetch it whole (8
// ≥ 7) and 3 do not (6 < 7).
bool fetch_whole_pack(std::uint64_t needed_bytes, std::uint64_t pack_bytes) {
    // 2 × needed ≥ pack without the doubling overflowing.
    return needed_bytes >= pack_bytes / 2 + pack_bytes % 2;
}

Result<void> fetch_packs(const JobContext& context, std::span<const ExpectedFile> needed,
                         std::span<const LoadedPack> packs, const EventSink& sink) {
    sink(event::StageStarted{Stage::Download});

    auto plan = plan_fetch(context.install_folder, needed, packs);
    if (!plan) return fail(plan.error());

    std::vector<bool> whole(packs.size(), false);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if ((*plan)[i].empty()) continue;
        const std::uint64_t needed_bytes = sum_file_bytes(*plan, packs, i);
        whole[i] = fetch_whole_pack(needed_bytes, packs[i].pack.bytes);
        // total is what will actually be transferred: the pack's size for a whole fetch, the
        // members' slice lengths otherwise.
        total = saturating_add(total, whole[i] ? packs[i].pack.bytes : needed_bytes);
    }

    // progress captures this local by reference, so every fetch below must finish before the
    // function returns.
    DownloadContext download{.job_context = context, .sink = sink, .total = total};
    download.start = download.last_report = download.clock.now();
    sink(event::Progress{0, total});
    const ProgressFn progress = [&download](std::uint64_t n) { download_progress(download, n); };

    MemberScratch scratch;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const std::vector<PlannedMember>& members = (*plan)[i];
        if (members.empty()) continue;
        // Packs are fetched one at a time in order; the first failure ends the call without the
        // final Progress event.
        auto fetched = whole[i] ? fetch_whole(context, packs[i], members, progress, scratch)
                                : fetch_by_range(context, packs[i], members, progress, scratch);
        if (!fetched) return fetched;
    }

    // Sent regardless of pacing, so the last event shows completion even when the interval
    // suppressed the final per-chunk report.
    sink(event::Progress{total, total});
    return {};
}

}  // namespace mb
