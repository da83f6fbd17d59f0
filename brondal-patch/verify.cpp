#include "brondal-patch/verify.hpp"

#include <algorithm>
#include <string_view>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/path_resolver.hpp"

namespace mb {

namespace {

using Clock = std::chrono::steady_clock;

// The game rewrites its settings file at will; any content is fine. Only this
// spelling with "/" qualifies, letter case aside.
bool is_game_settings_file(std::string_view path) {
    constexpr std::string_view settings = "ini/gamesetup.ini";
    return std::ranges::equal(path, settings, [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

}  // namespace

Result<std::vector<ExpectedFile>> verify_install(const std::filesystem::path& install_folder,
                                                 const ExpectedFileMap& expected, VerifyProgress progress) {
    InstallPathResolver resolver(install_folder);
    return verify_install(resolver, expected, progress);
}

Result<std::vector<ExpectedFile>> verify_install(InstallPathResolver& resolver, const ExpectedFileMap& expected,
                                                 VerifyProgress progress) {
    std::vector<ExpectedFile> differing;
    const std::uint64_t total = expected.size();
    std::uint64_t done = 0;
    for (const auto& [key, entry] : expected) {
        // A clock reading before last_report counts as no time passed.
        if (const Clock::time_point now = Clock::now(); now - progress.last_report >= progress_interval) {
            progress.last_report = now;
            progress.sink(event::Progress{done, total});
        }
        ++done;

        auto resolved = resolve_install_path(resolver, entry.path);
        if (!resolved) return fail(std::move(resolved.error()));
        if (!entry.sha256) {
            if (*resolved) differing.push_back(entry);
            continue;
        }
        if (!*resolved) {
            differing.push_back(entry);
            continue;
        }
        if (is_game_settings_file(entry.path)) continue;
        // The digest alone decides; the recorded size is never compared.
        auto digest = hash_file_sha256(**resolved);
        if (!digest) return fail(std::move(digest.error()));
        if (*digest != *entry.sha256) differing.push_back(entry);
    }
    progress.last_report = Clock::now();
    progress.sink(event::Progress{total, total});
    return differing;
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
