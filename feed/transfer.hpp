#pragma once
// What start-up builds once and every job borrows: where releases are read,
// the shared transfer switches and the release key.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "feed/http_agent.hpp"

namespace mb {

// Written by the window, read only by the download callback. Each field stands
// alone, so relaxed loads and stores are all it needs.
struct TransferControl {
    std::atomic<std::uint64_t> speed_limit{0};  // bytes per second, 0 for none
    std::atomic<bool> paused{false};
};

namespace location {
struct Folder {
    std::filesystem::path path;
};
// Also a plain-http server on this machine.
struct Https {
    std::string base_url;  // always ends in "/"
    HttpAgent agent;
};
}  // namespace location

using SourceLocation = std::variant<location::Folder, location::Https>;

struct ReleaseSource {
    SourceLocation location;
};

using ReleaseKey = std::array<std::uint8_t, 32>;  // Ed25519 public key

// How a job looks at and changes the install. Remembered: what it learnt of
// the install's folders, and what it changed there, is kept for the rest of
// the step, and small files are hashed and written on several threads. Plain:
// every question goes to the system and all work stays on the job's thread;
// slower, and the yardstick the remembered way must agree with.
enum class InstallAccess : std::uint8_t { Remembered, Plain };

struct JobContext {
    std::filesystem::path install_folder;
    ReleaseSource release_source;
    std::shared_ptr<TransferControl> control;
    ReleaseKey release_key{};
    InstallAccess install_access = InstallAccess::Remembered;
};

}  // namespace mb
