#pragma once
// The vocabulary between a running job and whoever watches it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "feed/content_version.hpp"

namespace mb {

enum class Stage : std::uint8_t { Download = 0, Apply = 1, Verify = 2 };

std::string_view stage_name(Stage stage);  // "download", "apply", "verify"

struct InstallStatus {
    std::uint64_t patch_count = 0;
    std::uint64_t download_bytes = 0;
    ContentVersion installed;
    ContentVersion latest;
    bool fresh_install = false;
    bool program_outdated = false;
    friend bool operator==(const InstallStatus&, const InstallStatus&) = default;
};

namespace event {
struct CheckResult {
    InstallStatus status;
    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};
struct StageStarted {
    Stage stage;
    friend bool operator==(const StageStarted&, const StageStarted&) = default;
};
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
};
struct Finished {
    std::uint64_t files_put_right = 0;
    friend bool operator==(const Finished&, const Finished&) = default;
};
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace event

using WorkerEvent =
    std::variant<event::CheckResult, event::StageStarted, event::Progress, event::Finished, event::Failed>;

// Downloads and verification send at most one Progress per this interval,
// besides the first and the last.
inline constexpr std::chrono::milliseconds progress_interval{50};

// Called only on the job's own thread; cannot fail and cannot stop the job.
using EventSink = std::function<void(WorkerEvent)>;

void silent_notify(WorkerEvent event);

}  // namespace mb
