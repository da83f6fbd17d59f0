#pragma once
// A first install into a folder other than the launcher's own: choosing the
// folder, making it writable, placing a copy of the launcher there and handing
// over to it; and the desktop shortcut.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mb {

struct LauncherApp;
class Gui;

// The launcher's file name in an install folder, and the shortcut's name.
inline constexpr std::string_view launcher_file_name = "MarivoltBrondal";
inline constexpr std::string_view product_folder_name = "MarivoltBrondal";
// The file name (without ".png") of the crest the shortcut shows.
inline constexpr std::string_view crest_icon_name = "marivoltbrondal";

// Whether the user may create a file in `folder`, which is created with its
// parents first when missing (and stays created).
bool probe_folder_writable(const std::filesystem::path& folder);

// Whether the folder can be listed and holds nothing.
bool folder_is_empty(const std::filesystem::path& folder);

// "marivoltbrondal" in any letter case.
bool is_product_folder_name(std::string_view name);

// Where a fresh install goes when the user picked `picked`: the folder itself
// when it is empty or already the product's folder, else a product folder in it.
std::filesystem::path install_target_for_pick(const std::filesystem::path& picked);

// Shows the folder picker and takes the answer into `install_target`; a
// cancelled or failed picker changes nothing.
void pick_install_folder(LauncherApp& app);

// The arguments the launcher's copy is started with.
std::vector<std::string> launcher_copy_arguments(const std::optional<std::filesystem::path>& original,
                                                 const std::optional<std::string>& custom_feed);

// Makes `target` writable (asking for administrator rights when it is not),
// copies the running launcher `launcher` into it, optionally puts a shortcut
// to the copy on the desktop, starts the copy and closes the window. Every
// failure is a toast and leaves the window as it was.
void move_launcher_to_folder(LauncherApp& app, Gui& gui, const std::filesystem::path& target,
                             const std::optional<std::filesystem::path>& launcher);

// Puts a shortcut to `launcher` on the user's desktop, showing the crest
// written into the user's icon folder; a failure is a toast.
void create_desktop_shortcut(LauncherApp& app, Gui& gui, const std::optional<std::filesystem::path>& launcher);

}  // namespace mb
