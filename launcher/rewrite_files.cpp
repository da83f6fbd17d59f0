#include "launcher/rewrite_files.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/install_writes.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "launcher/writes_in_flight.hpp"
#include "platform/files.hpp"
#include "platform/work_pool.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// Files up to this size are written on the pool's threads, each of which
// keeps room for about one; larger ones are written on the calling thread.
// So memory stays at a few small files per thread beside one large one.
constexpr std::uint64_t pooled_file_limit = 1 << 20;
constexpr std::size_t files_per_run = 32;
constexpr std::size_t max_writing_threads = 8;

// The content's digest is not taken again here: cache_lookup has already
// hashed it against this very digest and returns nothing that differs.
Result<void> write_content(const fs::path& install_folder, const fs::path& target, const fs::path& temporary,
                           const ExpectedFile& entry, CacheScratch& scratch) {
    try {
        auto content = cache_lookup(install_folder, *entry.sha256, entry.bytes, scratch);
        if (!content) return fail(std::move(content.error()));
        return write_replace_via(target, temporary, *content);
    } catch (const std::bad_alloc&) {
        return fail(io_error_at(target, IoCause::from_error_code(std::make_error_code(std::errc::not_enough_memory))));
    }
}

// Which entries have been dealt with, for the events and the result: the
// entries are handled out of step, but the events and the error are those of
// handling them one after the other.
class Outcomes {
public:
    explicit Outcomes(std::size_t count) : done_(count, false) {}

    void record(std::size_t index, Result<void> outcome) {
        const std::lock_guard lock(mutex_);
        if (!outcome) {
            if (!failure_ || index < failure_->first) failure_.emplace(index, std::move(outcome.error()));
            return;
        }
        done_[index] = true;
        while (prefix_ < done_.size() && done_[prefix_]) ++prefix_;
    }

    // How many entries from the first have all been dealt with.
    std::size_t done_prefix() {
        const std::lock_guard lock(mutex_);
        return prefix_;
    }

    bool failed() {
        const std::lock_guard lock(mutex_);
        return failure_.has_value();
    }

    // The error of the first entry in order that failed.
    std::optional<PatchError> first_error() {
        const std::lock_guard lock(mutex_);
        if (!failure_) return std::nullopt;
        return failure_->second;
    }

private:
    std::mutex mutex_;
    std::vector<bool> done_;
    std::size_t prefix_ = 0;
    std::optional<std::pair<std::size_t, PatchError>> failure_;
};

// Gone since verification looked: nothing left to do.
Result<void> remove_entry(InstallPathResolver& resolver, const fs::path& target) {
    if (!platform::attributes_following_links(target)) return {};
    return remove_install_file(resolver, target);
}

// Written on the job's thread: the folders first, then the content, as a
// pooled write has it.
Result<void> write_here(InstallPathResolver& resolver, const fs::path& target, const ExpectedFile& entry,
                        CacheScratch& scratch) {
    clear_empty_folders_at(resolver, target);
    auto prepared = prepare_file(resolver, target);
    if (!prepared) return fail(std::move(prepared.error()));
    return write_content(resolver.root, target, prepared->temporary, entry, scratch);
}

// An install with "q7.wdf" no longer counts as fresh, so that file is written
// last: a run cut off before the rest is in place leaves the install fresh,
// and the next update installs it whole again instead of patching over the
// gaps.
bool marks_existing_install(const ExpectedFile& entry) {
    auto normal = normalize_relative_path(entry.path);
    return normal && normal->size() == 6 && expected_file_key(*normal) == "q7.wdf";
}

}  // namespace

Result<void> rewrite_differing_files(InstallPathResolver& resolver, std::span<const ExpectedFile> differing,
                                     const EventSink& sink) {
    // Files that must go come first: a folder they leave empty may be where
    // the release now has a file of the same name, which map order lists
    // before what lay below it.
    const auto turn = [](const ExpectedFile& entry) { return marks_existing_install(entry) ? 2 : entry.sha256 ? 1 : 0; };
    std::vector<const ExpectedFile*> order;
    order.reserve(differing.size());
    for (int due = 0; due <= 2; ++due)
        for (const ExpectedFile& entry : differing)
            if (turn(entry) == due) order.push_back(&entry);

    const std::size_t n = order.size();
    const auto pooled = [](const ExpectedFile* entry) {
        return entry->sha256 && entry->bytes <= pooled_file_limit && !marks_existing_install(*entry);
    };
    const auto small_files = static_cast<std::size_t>(std::ranges::count_if(order, pooled));
    // Small files cost the system more than their bytes cost us, so several
    // are written at once. The resolver, the folders and the events stay on
    // this thread.
    std::optional<platform::WorkPool> pool;
    if (small_files > 1 && resolver.access() == InstallAccess::Remembered) {
        const std::size_t threads = std::min(platform::worker_threads_for(max_writing_threads), small_files);
        pool.emplace(threads, 2 * threads);
    }
    std::vector<CacheScratch> scratches(pool ? pool->threads() : 0);
    CacheScratch scratch;
    Outcomes outcomes(n);

    // Progress(i, n) goes out once every entry before i is done, as it would
    // before entry i were they written one after the other.
    std::size_t reported = 0;
    const auto report = [&] {
        for (const std::size_t due = outcomes.done_prefix(); reported <= due && reported < n; ++reported)
            sink(event::Progress{reported, n});
    };
    // Pooled files go out in runs of consecutive entries, which mostly share
    // a folder, so that the threads seldom wait for each other's folder.
    struct Pending {
        std::size_t index;
        fs::path target;
        fs::path temporary;
    };
    std::vector<Pending> run;
    InFlight in_flight(resolver.root);
    const auto send_run = [&] {
        if (run.empty()) return;
        pool->submit([&outcomes, &scratches, &order, &root = resolver.root, work = std::move(run)](std::size_t thread) {
            for (const Pending& file : work) {
                auto written = write_content(root, file.target, file.temporary, *order[file.index], scratches[thread]);
                const bool failed = !written;
                outcomes.record(file.index, std::move(written));
                if (failed) return;
            }
        });
        run = {};
        run.reserve(files_per_run);
    };
    const auto drain = [&] {
        if (!pool) return;
        send_run();
        pool->wait_idle();
        in_flight.clear();
    };

    for (std::size_t i = 0; i < n && !outcomes.failed(); ++i) {
        report();
        const ExpectedFile& entry = *order[i];
        if (pool && in_flight.may_meet(without_dot_components(entry.path))) {
            drain();
            if (outcomes.failed()) break;
        }
        auto target = resolve_or_join(resolver, entry.path);
        if (pool && resolver.access() != InstallAccess::Remembered) {
            // The resolver stopped remembering (two paths reach one folder)
            // and asked the system while writes were under way: the rest is
            // written here, one after the other, asked again once they are done.
            drain();
            pool.reset();
            if (outcomes.failed()) break;
            target = resolve_or_join(resolver, entry.path);
        }
        if (!target) {
            outcomes.record(i, fail(std::move(target.error())));
            break;
        }
        if (pool && pooled(&entry)) {
            // Records that reach one file are written one after the other,
            // in their order, so the later one's bytes stay.
            if (in_flight.meets(*target)) {
                drain();
                if (outcomes.failed()) break;
            }
            auto prepared = prepare_file(resolver, *target);
            if (!prepared) {
                outcomes.record(i, fail(std::move(prepared.error())));
                break;
            }
            if (prepared->counted) {
                in_flight.add(*target, prepared->temporary);
                run.push_back(Pending{i, std::move(*target), std::move(prepared->temporary)});
                if (run.size() == files_per_run) send_run();
                continue;
            }
            // Something other than a file stands there, or a twin beside it:
            // what writing there does is found out here, in order.
        }
        // Everything else is done here once every entry before it is done, as
        // one after the other: pruning emptied folders never meets a write on
        // its way, and the file that marks an install comes after all others.
        drain();
        if (outcomes.failed()) break;
        report();
        if (!entry.sha256) outcomes.record(i, remove_entry(resolver, *target));
        else outcomes.record(i, write_here(resolver, *target, entry, scratch));
    }
    drain();
    report();
    if (auto error = outcomes.first_error()) return fail(std::move(*error));
    sink(event::Progress{n, n});
    return {};
}

}  // namespace mb
