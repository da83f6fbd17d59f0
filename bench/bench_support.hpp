#pragma once
// What the side-by-side benchmarks share: where their data goes, content that
// compresses like a game's files, and timing a plain tool on the same data.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace mb::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// $MB_BENCH_DIR (bench/run points it at its temporary folder), else the
// system's temporary folder.
inline fs::path data_folder() {
    const char* dir = std::getenv("MB_BENCH_DIR");
    return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::temp_directory_path();
}

// Fills `out` with bytes that compress about as a game install does: a
// quarter already compressed (textures, sounds), a quarter of low-entropy
// samples, a quarter of text and a quarter of repetitive records. The same
// seed always gives the same bytes.
inline void fill_game_like(std::span<char> out, std::uint64_t seed) {
    static constexpr std::string_view words[] = {
        "sword ", "shield ", "dragon ", "quest ", "merchant ", "village ", "potion ", "armour ",
        "river ", "castle ", "\"name\": ", "\"level\": ", "{\"id\": ", "}, ", "\n", "the ",
    };
    constexpr std::size_t chunk = 64 * 1024;
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::size_t begin = 0; begin < out.size(); begin += chunk) {
        const std::size_t end = std::min(out.size(), begin + chunk);
        switch ((begin / chunk + seed) % 4) {
            case 0:  // incompressible
                for (std::size_t i = begin; i < end; i += 8) {
                    const std::uint64_t r = next();
                    for (std::size_t k = 0; k < 8 && i + k < end; ++k) out[i + k] = static_cast<char>(r >> (8 * k));
                }
                break;
            case 1:  // four bits of entropy a byte
                for (std::size_t i = begin; i < end; i += 16) {
                    const std::uint64_t r = next();
                    for (std::size_t k = 0; k < 16 && i + k < end; ++k)
                        out[i + k] = static_cast<char>(0x40 + ((r >> (4 * k)) & 0xF));
                }
                break;
            case 2:  // words
                for (std::size_t i = begin; i < end;) {
                    const std::string_view word = words[next() % std::size(words)];
                    for (std::size_t k = 0; k < word.size() && i < end; ++k) out[i++] = word[k];
                }
                break;
            default:  // records that differ in a counter
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint64_t record = i / 32;
                    out[i] = static_cast<char>(i % 32 < 4 ? record >> (8 * (i % 4)) : 'a' + i % 32);
                }
        }
    }
}

inline std::string game_like_content(std::size_t size, std::uint64_t seed) {
    std::string content(size, '\0');
    fill_game_like(content, seed);
    return content;
}

// Starts argv[0] (searched on PATH) with standard output sent to `output`
// and standard error discarded, and waits for it. The wall time, or none
// when the tool could not run or failed. `usage` receives its resource use.
inline std::optional<double> time_tool(const std::vector<std::string>& argv, const char* output = "/dev/null",
                                       rusage* usage = nullptr) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage used{};
    if (::wait4(pid, &status, 0, &used) != pid) return std::nullopt;
    const double seconds = seconds_since(start);
    if (usage != nullptr) *usage = used;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seconds;
}

// A folder of its own under data_folder(), removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name) {
        std::string pattern = (data_folder() / (std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace mb::bench
