#pragma once
// The dynamic loader's part of a command line: the options it was given
// before the program's path (`ld.so --library-path lib ./program ...`), found
// in the process's own command line and carried over to another start of the
// same program or of a copy of it.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mb::platform {

// The options between the loader and the program's path. `command_line` is the
// process's whole command line as the system keeps it (loader, its options,
// the program's path, the program's arguments); `program_arguments` is what
// the program itself received, its own name first (the loader drops its part
// and may have changed that name, --argv0). Nothing when the two do not fit.
std::optional<std::vector<std::string>> loader_options(std::span<const std::string> command_line,
                                                       std::span<const std::string> program_arguments);

// Where the options are carried to.
struct LoaderOptionsTarget {
    // The folder relative paths in the options were taken from (the loader's
    // working folder); empty when unknown, and they stay as they are.
    std::filesystem::path working_folder{};
    // The running program's folder, which $ORIGIN named for the loader.
    std::filesystem::path program_folder{};
    // The start runs the running program's own path (a restart), not another
    // file (a copy elsewhere).
    bool same_program = true;
};

// The options for a start that may run in another working folder, or run
// another file: a relative folder or library in a list becomes absolute,
// $ORIGIN names the running program's folder when another file is started,
// and --argv0 (the name the running program was shown under) is kept only
// for the same program. An element whose new form a list could not hold (its
// separator in a folder name) and every option this does not know stay as
// given.
std::vector<std::string> loader_options_for(std::span<const std::string> options, const LoaderOptionsTarget& target);

}  // namespace mb::platform
