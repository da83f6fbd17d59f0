#pragma once
// The user's desktop session: known folders, shortcuts, the folder picker,
// opening links and running a program with administrator rights.

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mb::platform {

// Where programs for every user are installed.
std::filesystem::path program_files_folder();

// The user's desktop folder.
std::expected<std::filesystem::path, std::error_code> desktop_folder();

// The desktop folder named by the text of a user-dirs.dirs file, when it names
// one; `home` stands for "$HOME".
std::optional<std::filesystem::path> desktop_folder_from_user_dirs(std::string_view user_dirs,
                                                                   const std::filesystem::path& home);

// What a desktop shortcut starts and how it is shown.
struct ShortcutSpec {
    std::string name{};  // the shortcut's file name without extension, and its title
    std::string description{};
    std::filesystem::path program{};  // what it starts, by an absolute path
    std::vector<std::string> arguments{};
    std::filesystem::path working_folder{};
    std::string icon{};  // an icon theme name or an image file
};

// Writes a square PNG icon of `pixels` per side as `name`.png into the user's
// icon folder ($XDG_DATA_HOME/icons/hicolor/<n>x<n>/apps, ~/.local/share when
// that is not set), replacing one of that name; returns its absolute path, the
// form a shortcut's icon can name it by from anywhere.
std::expected<std::filesystem::path, std::error_code> install_user_icon(std::string_view name,
                                                                        std::span<const std::uint8_t> png, int pixels);

// The text of a desktop entry for the shortcut. The format is UTF-8 text and
// has no escape for other control characters than a line break, a tab and a
// carriage return: a path or argument with such bytes (a folder name that is
// not UTF-8) is refused with EILSEQ, as no entry could start it.
std::expected<std::string, std::error_code> desktop_entry_text(const ShortcutSpec& shortcut);

// Writes the shortcut into the user's desktop folder, replacing one of the same
// name; returns its path.
std::expected<std::filesystem::path, std::error_code> create_desktop_shortcut(const ShortcutSpec& shortcut);

// Asks the user for a folder; nothing when the user cancels or no picker can
// be shown. Blocks until the picker closes.
std::optional<std::filesystem::path> pick_folder(const std::string& title);

// Hands a link to the user's browser without waiting for it.
std::expected<void, std::error_code> open_url(const std::string& url);

// Runs the program with administrator rights after the user agreed, and waits
// for it. The value is its exit code; the error is the operating system's
// refusal (the user declined, or no way to ask could be found).
std::expected<int, std::error_code> run_elevated(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments);

}  // namespace mb::platform
