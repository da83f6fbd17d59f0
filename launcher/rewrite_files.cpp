#include "launcher/rewrite_files.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brondal-data/seeded_hash.hpp"
#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "brondal-patch/path_resolver.hpp"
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
    if (auto prepared = prepare_file(resolver, target); !prepared) return fail(std::move(prepared.error()));
    return write_content(resolver.root, target, temporary_for(resolver, target), entry, scratch);
}

// Which folder a path reaches: its device and inode.
using FolderId = std::pair<std::uint64_t, std::uint64_t>;

std::optional<FolderId> folder_id(const fs::path& folder) {
    const auto attributes = platform::attributes_following_links(folder);
    if (!attributes || attributes->kind != platform::EntryKind::Folder) return std::nullopt;
    return FolderId{attributes->device, attributes->inode};
}

// The names that writes handed to the pool may still be working at, their
// targets and temporary siblings, by what they reach rather than by how the
// path is spelled: two paths reach one file through a folder link inside the
// install, or, on a file system that ignores letter case, in two spellings.
// So each is kept twice: as its folder's identity with the name's loose key,
// and as its whole path's loose key (exFAT gives two spellings of one folder
// two inode numbers, and takes "Ä" for "ä"). Where the system tells letter
// case apart the second only makes writes wait that need not.
class InFlight {
public:
    explicit InFlight(const fs::path& root) : root_(root) {}

    // `target` has its folder already; `temporary` is the name its write goes through.
    void add(const fs::path& target, const fs::path& temporary) {
        for (const fs::path* path : {&target, &temporary}) {
            if (const auto folder = known_folder(path->parent_path()))
                reached_.insert(reach_key(*folder, loose_name_key(path->filename().native())));
            spelled_.insert(loose_name_key(path->native()));
        }
    }
    void clear() {
        reached_.clear();
        spelled_.clear();
        folders_.clear();
    }

    // Whether a write at `target` would meet one of them by the folders it
    // reaches: the same file, its temporary sibling, or a file standing where
    // one of target's folders goes. Its letters were matched by may_meet
    // before it was resolved: resolve_or_join keeps them but for letter case.
    bool meets(const fs::path& target) {
        if (reached_.empty()) return false;
        const std::string_view text = target.native();
        std::size_t start = first_component(text);
        std::optional<FolderId> folder = known_folder(root_);
        for (std::size_t slash = text.find('/', start); folder; slash = text.find('/', slash + 1)) {
            if (reached_.contains(reach_key(*folder, loose_name_key(text.substr(start, slash - start))))) return true;
            if (slash == std::string_view::npos) return false;
            folder = known_folder(fs::path(text.substr(0, slash)));
            start = slash + 1;
        }
        return false;
    }

    // The same by the letters of a release path alone (normalised, without
    // "." components), before it is resolved: resolving may read a listing
    // again, which must not show a write half done. A file standing where
    // one of its folders goes counts too.
    bool may_meet(std::string_view path) const {
        if (spelled_.empty()) return false;
        const std::string whole = (root_ / path).native();
        const std::string_view text = whole;
        for (std::size_t slash = text.find('/', first_component(text));; slash = text.find('/', slash + 1)) {
            if (spelled_.contains(loose_name_key(text.substr(0, slash)))) return true;
            if (slash == std::string_view::npos) return false;
        }
    }

private:
    // The folder's identity as bytes, then the name with its letters folded.
    static std::string reach_key(const FolderId& folder, std::string_view name) {
        std::string key(sizeof folder.first + sizeof folder.second, '\0');
        std::memcpy(key.data(), &folder.first, sizeof folder.first);
        std::memcpy(key.data() + sizeof folder.first, &folder.second, sizeof folder.second);
        key += name;
        return key;
    }

    std::size_t first_component(std::string_view text) const {
        std::size_t start = root_.native().size();
        if (start < text.size() && text[start] == '/') ++start;
        return start;
    }

    // No folder goes while writes are in flight, so what is found stays true
    // until they are done.
    std::optional<FolderId> known_folder(const fs::path& folder) {
        const auto known = folders_.find(folder.native());
        if (known != folders_.end()) return known->second;
        const auto id = folder_id(folder);
        if (id) folders_.emplace(folder.native(), *id);
        return id;
    }

    const fs::path& root_;
    std::unordered_set<std::string, SeededHash, std::equal_to<>> reached_;
    std::unordered_set<std::string, SeededHash, std::equal_to<>> spelled_;
    std::unordered_map<std::string, FolderId, SeededHash, std::equal_to<>> folders_;
};

// The normalised path without its "." components; empty when refused or
// when nothing but "." is left.
std::string without_dots(std::string_view path) {
    auto normal = normalize_relative_path(path);
    if (!normal) return {};
    std::string text;
    for (const auto part : std::views::split(std::string_view(*normal), '/')) {
        const std::string_view component(part.begin(), part.end());
        if (component == ".") continue;
        if (!text.empty()) text += '/';
        text += component;
    }
    return text;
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
        if (pool && in_flight.may_meet(without_dots(entry.path))) {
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
            auto counted = prepare_file(resolver, *target);
            if (!counted) {
                outcomes.record(i, fail(std::move(counted.error())));
                break;
            }
            if (*counted) {
                fs::path temporary = temporary_for(resolver, *target);
                in_flight.add(*target, temporary);
                run.push_back(Pending{i, std::move(*target), std::move(temporary)});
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

void remove_leftover_temporaries(InstallPathResolver& resolver, const ExpectedFileMap& expected) {
    // Each folder the release's files lie in, found and listed once; the
    // install folder, where the version file is written, always.
    std::set<std::string> written{std::string()};
    for (const auto& [key, entry] : expected) {
        const std::string path = without_dots(entry.path);
        const auto slash = path.rfind('/');
        if (!path.empty() && slash != std::string::npos) written.insert(path.substr(0, slash));
    }
    TemporaryNames owned(true);
    if (!resolver.temporaries)
        for (const auto& [key, entry] : expected) owned.hold(entry.path);
    const TemporaryNames& names = resolver.temporaries ? *resolver.temporaries : owned;

    std::set<FolderId> listed;
    for (const std::string& folder : written) {
        auto path = folder.empty() ? Result<fs::path>(resolver.root) : resolve_or_join(resolver, folder);
        if (!path) continue;
        // A folder this job made holds no temporary but those its own writes
        // took away again, so it is not even looked at.
        if (made_by_job(resolver, *path)) continue;
        const auto id = folder_id(*path);
        if (!id || !listed.insert(*id).second) continue;
        auto listing = platform::list_folder_utf8(*path);
        if (!listing) continue;
        // A name the release holds, in whatever folder and by whatever
        // spelling some drive takes for it, is a file of the game.
        for (const std::string& name : *listing)
            if (names.is_leftover(name)) (void)remove_install_file(resolver, *path / name);
    }
}

}  // namespace mb
