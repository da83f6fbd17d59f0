#include "launcher/window/first_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "error/patch_error.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/assets.hpp"
#include "launcher/window/gui.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"

namespace mb {

namespace fs = std::filesystem;

namespace {

constexpr double install_toast_seconds = 8.0;
constexpr double start_toast_seconds = 6.0;
constexpr double shortcut_toast_seconds = 6.0;
constexpr std::string_view unknown_launcher_path = "this launcher's path is unknown";

constexpr int crest_pixels = 256;  // the crest is a square PNG of this size

std::string show_path(const fs::path& path) { return utf8_lossy(path.native()); }

std::string show_error(const std::error_code& error) { return display_io_cause(IoCause::from_errno(error.value())); }

// The copy runs from the install folder, so a feed folder given relative to
// this process's folder would point elsewhere there.
std::string feed_for_copy(const std::string& feed) {
    if (feed.starts_with("http://") || feed.starts_with("https://")) return feed;
    const fs::path folder(feed);
    if (folder.empty() || folder.is_absolute()) return feed;
    std::error_code ec;
    auto absolute = fs::absolute(folder, ec);
    return ec ? feed : absolute.native();
}

fs::path absolute_or_as_is(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

// Copies the launcher beside `dest` and renames it onto it, so that a
// launcher already there (even a running one) is replaced whole.
std::expected<void, std::error_code> copy_launcher(const fs::path& launcher, const fs::path& dest) {
    std::error_code ec;
    if (fs::equivalent(launcher, dest, ec)) return {};  // already in place
    auto temporary = dest;
    temporary += ".tmp";
    fs::remove(temporary, ec);
    if (!fs::copy_file(launcher, temporary, fs::copy_options::none, ec) || ec) {
        const auto error = ec ? ec : std::make_error_code(std::errc::io_error);
        fs::remove(temporary, ec);
        return std::unexpected(error);
    }
    fs::rename(temporary, dest, ec);
    if (ec) {
        const auto error = ec;
        fs::remove(temporary, ec);
        return std::unexpected(error);
    }
    return {};
}

}  // namespace

bool probe_folder_writable(const fs::path& folder) {
    const auto probe = folder / ".write-test";
    std::error_code ec;
    fs::create_directories(folder, ec);
    bool writable = false;
    if (!ec) {
        // Never through a link someone left there: the probe must not touch another file.
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) writable = close(fd) == 0;
    }
    unlink(probe.c_str());
    return writable;
}

bool folder_is_empty(const fs::path& folder) {
    std::error_code ec;
    const fs::directory_iterator listing(folder, ec);
    return !ec && listing == fs::directory_iterator();
}

bool is_product_folder_name(std::string_view name) {
    constexpr std::string_view lower = "marivoltbrondal";
    if (name.size() != lower.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

fs::path install_target_for_pick(const fs::path& picked) {
    // "/games/" names the folder "games", as "/games" does.
    fs::path folder = picked;
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    const bool product_folder = folder.has_filename() && is_product_folder_name(folder.filename().native());
    if (folder_is_empty(picked) || product_folder) return picked;
    return picked / product_folder_name;
}

void pick_install_folder(LauncherApp& app) {
    const auto picked = platform::pick_folder(fmt::format("Install {} in", product_folder_name));
    if (picked) app.install_target = install_target_for_pick(*picked);
}

std::vector<std::string> launcher_copy_arguments(const std::optional<fs::path>& original,
                                                 const std::optional<std::string>& custom_feed) {
    std::vector<std::string> arguments{"--first-install"};
    if (original) {
        arguments.emplace_back("--remove-original");
        arguments.push_back(original->native());
    }
    if (custom_feed) {
        arguments.emplace_back("--feed");
        arguments.push_back(feed_for_copy(*custom_feed));
    }
    return arguments;
}

void move_launcher_to_folder(LauncherApp& app, Gui& gui, const fs::path& target,
                             const std::optional<fs::path>& launcher) {
    auto refuse = [&](std::string_view reason) {
        app.show_toast(fmt::format("Could not install there: {}", reason), gui.now(), install_toast_seconds);
    };
    const fs::path folder = absolute_or_as_is(target);

    if (!probe_folder_writable(folder)) {
        if (!launcher) return refuse(unknown_launcher_path);
        // Blocks the window until the user answered and the preparation ended.
        const auto preparation = platform::launcher_start(*launcher, {"--prepare-folder", folder.native()});
        const auto code = platform::run_elevated(preparation.program, preparation.arguments);
        if (!code) return refuse("the system did not allow the install folder");
        if (*code != 0 || !probe_folder_writable(folder))
            return refuse(fmt::format("{} could not be prepared", show_path(folder)));
    }

    if (!launcher) return refuse(unknown_launcher_path);
    const fs::path copy = folder / launcher_file_name;
    if (auto copied = copy_launcher(*launcher, copy); !copied)
        return refuse(fmt::format("{}: {}", show_path(copy), show_error(copied.error())));

    if (app.desktop_shortcut) create_desktop_shortcut(app, gui, copy);

    // Started as this launcher was: the copy keeps the mode bits of a file
    // that may not be allowed to run by itself.
    auto start = platform::launcher_start(copy, launcher_copy_arguments(launcher, app.custom_feed));
    start.working_folder = folder;
    if (auto started = platform::spawn_detached(start); !started) {
        app.show_toast(fmt::format("Could not start {}: {}", show_path(copy), show_error(started.error())), gui.now(),
                       start_toast_seconds);
        return;
    }
    gui.close();
}

void create_desktop_shortcut(LauncherApp& app, Gui& gui, const std::optional<fs::path>& launcher) {
    auto report = [&](std::string_view reason) {
        app.show_toast(fmt::format("No Desktop shortcut: {}", reason), gui.now(), shortcut_toast_seconds);
    };
    if (!launcher) return report(unknown_launcher_path);

    const fs::path program = absolute_or_as_is(*launcher);
    // Started as this launcher was: through the loader and its options where
    // it ran this one, as a file that may not be allowed to run by itself.
    auto start = platform::launcher_start(program, {});
    platform::ShortcutSpec shortcut{
        .name = std::string(product_folder_name),
        .description = std::string(product_folder_name),
        .program = absolute_or_as_is(start.program),
        .arguments = std::move(start.arguments),
        .working_folder = program.has_parent_path() ? program.parent_path() : program,
        .icon = std::string("applications-games"),
    };
    // A shortcut that no entry can carry is refused before the crest is written.
    if (auto text = platform::desktop_entry_text(shortcut); !text) return report(show_error(text.error()));
    // The desktop shows the crest; should it not be written, a shortcut with
    // the theme's game icon still starts the launcher.
    if (const auto crest = platform::install_user_icon(crest_icon_name, assets::crest(), crest_pixels))
        shortcut.icon = crest->native();
    if (auto made = platform::create_desktop_shortcut(shortcut); !made) report(show_error(made.error()));
}

}  // namespace mb
