#pragma once
// Where the render tests keep the pictures they draw: $MB_ARTEFACT_DIR/window
// when set, else artefacts/window beside the built launcher.

#include <cstdlib>
#include <filesystem>

namespace mb::test {

inline std::filesystem::path window_artefact_folder() {
    if (const char* chosen = std::getenv("MB_ARTEFACT_DIR"); chosen && *chosen)
        return std::filesystem::path(chosen) / "window";
    return std::filesystem::path(MB_LAUNCHER_EXE).parent_path() / "artefacts" / "window";
}

}  // namespace mb::test
