#include "brondal-patch/verify.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <string_view>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "platform/work_pool.hpp"

namespace mb {

namespace {

using Clock = std::chrono::steady_clock;

// Hashing keeps a core busy per file; more threads than this gain nothing on
// one disk and only take memory (a read buffer each).
constexpr std::size_t max_hashing_threads = 8;
// Files handed out ahead of the oldest one still being hashed, per thread.
constexpr std::size_t hashes_ahead_per_thread = 4;

// The game rewrites its settings file at will; any content is fine. Only this
// spelling with "/" qualifies, letter case aside.
bool is_game_settings_file(std::string_view path) {
    constexpr std::string_view settings = "ini/gamesetup.ini";
    return std::ranges::equal(path, settings, [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// An entry looked at, in map order: settled at once, or waiting for the
// digest of its file.
struct Looked {
    const ExpectedFile* entry;
    bool hashed;   // its digest is on the way
    bool differs;  // when not hashed: whether it goes on the list
};

// Paths are resolved one after the other on the calling thread (the resolver
// and its listings are not shared); files are hashed on a few threads, and
// their digests are taken back in map order, so the list, the first error and
// the Progress counts are those of a run that checks one entry at a time.
class Verification {
public:
    Verification(InstallPathResolver& resolver, const ExpectedFileMap& expected, VerifyProgress progress)
        : resolver_(resolver),
          expected_(expected),
          progress_(progress),
          pool_(hashing_threads(resolver.access(), expected.size()),
                hashing_threads(resolver.access(), expected.size()) * hashes_ahead_per_thread),
          digests_(pool_),
          hashes_ahead_(pool_.threads() * hashes_ahead_per_thread) {}

    ~Verification() {
        // Whatever is still queued after a failure is not worth hashing.
        stopping_ = true;
    }

    Result<std::vector<ExpectedFile>> run() {
        const std::uint64_t total = expected_.size();
        for (const auto& [key, entry] : expected_) {
            pace(total);
            auto looked = look_at(entry);
            if (!looked) {
                // An earlier entry's failure comes first, as it would one at a time.
                if (auto earlier = settle_all(); !earlier) return fail(std::move(earlier.error()));
                return fail(std::move(looked.error()));
            }
            waiting_.push_back(*looked);
            if (auto settled = settle_ready(); !settled) return fail(std::move(settled.error()));
        }
        if (auto settled = settle_all(); !settled) return fail(std::move(settled.error()));
        progress_.last_report = Clock::now();
        progress_.sink(event::Progress{total, total});
        return std::move(differing_);
    }

private:
    // No more threads than files: a check of a few program files starts a
    // few. Plain access hashes on the job's thread.
    static std::size_t hashing_threads(InstallAccess access, std::size_t entries) {
        if (access == InstallAccess::Plain) return 0;
        return std::min(platform::worker_threads_for(max_hashing_threads), std::max<std::size_t>(entries, 1));
    }

    // A clock reading before last_report counts as no time passed.
    void pace(std::uint64_t total) {
        if (const Clock::time_point now = Clock::now(); now - progress_.last_report >= progress_interval) {
            progress_.last_report = now;
            progress_.sink(event::Progress{settled_, total});
        }
    }

    Result<Looked> look_at(const ExpectedFile& entry) {
        auto resolved = resolve_install_path(resolver_, entry.path);
        if (!resolved) return fail(std::move(resolved.error()));
        if (!entry.sha256) return Looked{&entry, false, resolved->has_value()};
        if (!*resolved) return Looked{&entry, false, true};
        if (is_game_settings_file(entry.path)) return Looked{&entry, false, false};
        // The digest alone decides; the recorded size is never compared.
        digests_.submit([this, path = std::move(**resolved)]() -> Result<std::optional<std::string>> {
            if (stopping_) return std::nullopt;
            return hash_install_file_sha256(path);
        });
        return Looked{&entry, true, false};
    }

    Result<void> settle_front() {
        const Looked looked = waiting_.front();
        waiting_.pop_front();
        bool differs = looked.differs;
        if (looked.hashed) {
            auto digest = digests_.take_front();
            if (!digest) {
                stopping_ = true;
                return fail(std::move(digest.error()));
            }
            // Anything but a file (a FIFO, a device) is never read and differs.
            differs = *digest != looked.entry->sha256;
        }
        if (differs) differing_.push_back(*looked.entry);
        ++settled_;
        return {};
    }

    // Settles what needs no waiting, and waits only while too many files are
    // handed out.
    Result<void> settle_ready() {
        while (!waiting_.empty() && (!waiting_.front().hashed || digests_.size() >= hashes_ahead_)) {
            if (auto settled = settle_front(); !settled) return settled;
        }
        return {};
    }

    Result<void> settle_all() {
        while (!waiting_.empty()) {
            if (auto settled = settle_front(); !settled) return settled;
        }
        return {};
    }

    InstallPathResolver& resolver_;
    const ExpectedFileMap& expected_;
    VerifyProgress progress_;
    std::vector<ExpectedFile> differing_;
    std::deque<Looked> waiting_;
    std::uint64_t settled_ = 0;
    std::atomic<bool> stopping_{false};
    // Last, so that its threads are joined before anything they use goes.
    platform::WorkPool pool_;
    platform::InOrderResults<Result<std::optional<std::string>>> digests_;
    std::size_t hashes_ahead_;
};

}  // namespace

Result<std::vector<ExpectedFile>> verify_install(const std::filesystem::path& install_folder,
                                                 const ExpectedFileMap& expected, VerifyProgress progress) {
    InstallPathResolver resolver(install_folder);
    return verify_install(resolver, expected, progress);
}

Result<std::vector<ExpectedFile>> verify_install(InstallPathResolver& resolver, const ExpectedFileMap& expected,
                                                 VerifyProgress progress) {
    return Verification(resolver, expected, progress).run();
}

Result<std::vector<ExpectedFile>> check_files(const std::filesystem::path& install_folder,
                                              const ExpectedFileMap& expected, const EventSink& sink) {
    InstallPathResolver resolver(install_folder);
    return check_files(resolver, expected, sink);
}

Result<std::vector<ExpectedFile>> check_files(InstallPathResolver& resolver, const ExpectedFileMap& expected,
                                              const EventSink& sink) {
    Clock::time_point last_report = Clock::now();
    return verify_install(resolver, expected, {last_report, sink});
}

}  // namespace mb
