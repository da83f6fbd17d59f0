/*
 * Handles desktop tasks on POSIX desktops. It finds the user's home and desktop folders from HOME,
 * the password database, XDG variables and user-dirs.dirs. It builds a desktop entry's text using
 * the format's string escapes and Exec quoting. It writes entries and icons by writing a temporary
 * file beside the target and renaming it over the target. Picking a folder, opening a link and
 * running elevated go through zenity, xdg-open and pkexec, started with the spawn helpers.
 */
#include "platform/desktop.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/new_file.hpp"
#include "platform/spawn.hpp"
#include "platform/utf8.hpp"

namespace mb::platform {

namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

// HOME wins when it is set and not empty; otherwise the password database entry of the real user
// id is used, and nothing comes back when neither names a folder.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r fails when an entry does not fit in these 16384 bytes, and that case ends in
    // nothing rather than a retry with more room.
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

// A file that cannot be opened reads as an empty string, so a missing user-dirs.dirs simply names
// no folder.
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The escapes of the desktop entry format's string values.
std::string escape_value(std::string_view text) {
    std::string out;
    // Only these four need escapes: entry_can_hold has already refused every other control
    // character, so nothing else reaches a value unescaped.
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Whether the entry can hold the text: UTF-8, and no control character but
// those its string values have escapes for.
bool entry_can_hold(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    // Bytes from 0x80 up pass this test, since the UTF-8 check above already judged them; DEL is
    // refused along with the C0 controls.
    return std::ranges::none_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7f;
    });
}

// One argument of an Exec line: always quoted, so that no character of a path
// can split it or be taken as a field code.
std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        // Quote, backtick, dollar and backslash get a backslash, and '%' is doubled so it is not
        // read as a field code; for example a%b"c becomes "a%%b\"c".
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

// Runs "$0" with the arguments after it, whatever bytes its name holds.
constexpr std::string_view started_by_the_shell[] = {"/bin/sh", "-c", "exec \"$0\" \"$@\""};

// The first error wins: a failed write skips fchmod, and a failed close is reported only when
// nothing failed before it. The descriptor is closed on every path once it has been opened.
std::expected<void, std::error_code> write_file_with_mode(const std::filesystem::path& path, std::string_view bytes,
                                                          mode_t mode) {
    const int fd = posix::create_new_file(path.c_str(), mode);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        // A short write is not an error; the loop goes on from the first byte not yet written.
        written += static_cast<std::size_t>(n);
    }
    // The mode asked for, whatever the umask took away.
    if (error == 0 && fchmod(fd, mode) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return std::unexpected(os_error(error));
    return {};
}

// Written beside `path` and renamed onto it, so that a file that already
// exists is replaced whole or not at all.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  mode_t mode) {
    // The temporary name is the target plus ".tmp", for example Foo.desktop.tmp. It is removed
    // again when writing or renaming fails, and errors from that removal are ignored.
    auto temporary = path;
    temporary += ".tmp";
    std::error_code ec;
    if (auto written = write_file_with_mode(temporary, bytes, mode); !written) {
        std::filesystem::remove(temporary, ec);
        return std::unexpected(written.error());
    }
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::filesystem::remove(temporary, ec);
        return std::unexpected(os_error(error));
    }
    return {};
}

}  // namespace

std::filesystem::path program_files_folder() { return "/opt"; }

// Reads lines like XDG_DESKTOP_DIR="$HOME/Schreibtisch" and gives home/Schreibtisch. "/data/desk"
// is taken as it stands, and a line that does not begin with the key, such as a comment, is
// skipped.
std::optional<std::filesystem::path> desktop_folder_from_user_dirs(std::string_view user_dirs,
                                                                   const std::filesystem::path& home) {
    constexpr std::string_view key = "XDG_DESKTOP_DIR";
    std::optional<std::filesystem::path> result;
    std::size_t line_start = 0;
    while (line_start < user_dirs.size()) {
        auto line_end = user_dirs.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = user_dirs.size();
        std::string_view line = user_dirs.substr(line_start, line_end - line_start);
        // Moving past the newline also ends the loop cleanly when the last line has none.
        line_start = line_end + 1;

        auto skip_blanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        };
        skip_blanks();
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        skip_blanks();
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        skip_blanks();
        if (!line.starts_with('"')) continue;
        line.remove_prefix(1);

        bool relative_to_home = false;
        // After "$HOME", a following '/' is dropped so the rest is relative to home, and a closing
        // quote right away names home itself.
        if (line.starts_with("$HOME")) {
            line.remove_prefix(5);
            if (line.starts_with('/')) line.remove_prefix(1);
            else if (!line.starts_with('"')) continue;  // "$HOMEX" names no folder
            relative_to_home = true;
        } else if (!line.starts_with('/')) {
            continue;  // only absolute folders and folders under $HOME are allowed
        }

        std::string value;
        // The value ends at the first unescaped quote, or at the line's end when no quote closes
        // it. A backslash makes the next character literal, but a backslash at the very end is
        // kept.
        while (!line.empty() && line.front() != '"') {
            if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
            value += line.front();
            line.remove_prefix(1);
        }
        // The last line that names the folder wins.
        result = relative_to_home ? (value.empty() ? home : home / value) : std::filesystem::path(value);
    }
    return result;
}

// ENOENT when no home folder is known. XDG_CONFIG_HOME counts only when it is absolute, and
// home/Desktop is used when user-dirs.dirs names no usable folder.
std::expected<std::filesystem::path, std::error_code> desktop_folder() {
    const auto home = home_folder();
    if (!home) return std::unexpected(os_error(ENOENT));
    std::filesystem::path config = *home / ".config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') config = xdg;
    const std::string user_dirs = read_small_file(config / "user-dirs.dirs");
    if (auto named = desktop_folder_from_user_dirs(user_dirs, *home)) return *named;
    return *home / "Desktop";
}

std::expected<std::string, std::error_code> desktop_entry_text(const ShortcutSpec& shortcut) {
    // A '%' is written "%%" in every argument, but some desktops look for the
    // program under its name as written before they undo that: such a
    // program is handed to the shell as a plain argument, never read as code,
    // which starts it by the name the desktop gives. (env(1) would take a
    // name that also holds '=' for a variable to set.)
    std::string exec;
    // For example /opt/a%b/run becomes the quoted words /bin/sh, -c and the exec script, followed
    // by "/opt/a%%b/run".
    if (shortcut.program.native().find('%') != std::string::npos)
        for (const std::string_view word : started_by_the_shell) exec += quote_exec_argument(word) + " ";
    exec += quote_exec_argument(shortcut.program.native());
    for (const auto& argument : shortcut.arguments) exec += " " + quote_exec_argument(argument);
    // Every field is checked before any text is built, and the first that fails gives EILSEQ.
    for (const std::string_view text : {std::string_view(shortcut.name), std::string_view(shortcut.description),
                                        std::string_view(exec), std::string_view(shortcut.working_folder.native()),
                                        std::string_view(shortcut.icon)})
        if (!entry_can_hold(text)) return std::unexpected(os_error(EILSEQ));

    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escape_value(shortcut.name) + "\n";
    text += "Comment=" + escape_value(shortcut.description) + "\n";
    // Exec is escaped twice, quoted for the command line and then with the string escapes, so the
    // argument a"b is first "a\"b" and then written as "a\\"b".
    text += "Exec=" + escape_value(exec) + "\n";
    text += "Path=" + escape_value(shortcut.working_folder.native()) + "\n";
    text += "Icon=" + escape_value(shortcut.icon) + "\n";
    text += "Terminal=false\n";
    return text;
}

std::expected<std::filesystem::path, std::error_code> create_desktop_shortcut(const ShortcutSpec& shortcut) {
    // A shortcut that no entry can carry leaves nothing behind.
    const auto text = desktop_entry_text(shortcut);
    if (!text) return std::unexpected(text.error());
    auto folder = desktop_folder();
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return std::unexpected(ec);
    // The entry's file name is the shortcut's name followed by .desktop, and an existing entry of
    // that name is replaced.
    const auto entry = *folder / (shortcut.name + ".desktop");
    if (auto written = replace_file(entry, *text, 0755); !written)
        return std::unexpected(written.error());
    return entry;
}

// The data folder is XDG_DATA_HOME when it is absolute, else ~/.local/share. With pixels 48 the
// icon lands in icons/hicolor/48x48/apps/name.png there.
std::expected<std::filesystem::path, std::error_code> install_user_icon(std::string_view name,
                                                                        std::span<const std::uint8_t> png, int pixels) {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else {
        const auto home = home_folder();
        if (!home) return std::unexpected(os_error(ENOENT));
        data = *home / ".local" / "share";
    }
    const std::string size = std::to_string(pixels);
    std::error_code ec;
    // absolute() resolves a relative HOME against this process's working folder.
    const auto folder = std::filesystem::absolute(data / "icons" / "hicolor" / (size + "x" + size) / "apps", ec);
    if (ec) return std::unexpected(ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
    const auto icon = folder / (std::string(name) + ".png");
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto written = replace_file(icon, bytes, 0644); !written) return std::unexpected(written.error());
    return icon;
}

// Nothing comes back when zenity cannot start or exits non-zero, as it does when the dialog is
// cancelled, or when it prints anything other than one absolute path.
std::optional<std::filesystem::path> pick_folder(const std::string& title) {
    ProcessSpec picker{.program = "zenity",
                       .arguments = {"--file-selection", "--directory", "--title=" + title},
                       .search_path = true};
    auto result = spawn_and_read_output(picker);
    if (!result || result->exit_code != 0) return std::nullopt;
    std::string chosen = std::move(result->out);
    // Only the single trailing newline is removed; a chosen path that itself holds a newline is
    // refused, because the output cannot tell it apart from a line break.
    if (chosen.ends_with('\n')) chosen.pop_back();
    if (chosen.empty() || chosen.front() != '/' || chosen.find('\n') != std::string::npos) return std::nullopt;
    return std::filesystem::path(chosen);
}

std::expected<void, std::error_code> open_url(const std::string& url) {
    // The opener is started detached and never waited for, so only a failure to start it is
    // reported.
    return spawn_detached({.program = "xdg-open", .arguments = {url}, .search_path = true});
}

std::expected<int, std::error_code> run_elevated(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) {
    std::error_code ec;
    // The program is resolved against this process's working folder before pkexec gets it.
    const auto absolute = std::filesystem::absolute(program, ec);
    if (ec) return std::unexpected(ec);
    ProcessSpec elevated{.program = "pkexec", .arguments = {absolute.native()}, .search_path = true};
    elevated.arguments.insert(elevated.arguments.end(), arguments.begin(), arguments.end());
    auto code = spawn_and_wait(elevated);
    if (!code) return std::unexpected(code.error());
    // pkexec's own answers: 126 the user dismissed the prompt, 127 not authorised.
    if (*code == 126 || *code == 127) return std::unexpected(os_error(EACCES));
    return *code;
}

}  // namespace mb::platform
