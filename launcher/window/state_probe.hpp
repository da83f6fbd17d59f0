#pragma once
// A look at the window state after every frame, for end-to-end tests that
// must read the state rather than pixels. Only the test build of the launcher
// defines the probe; in the program itself the symbol stays unresolved and
// the frame pays one comparison.

namespace mb {

struct LauncherApp;

[[gnu::weak]] void probe_window_state(const LauncherApp& app);

inline void run_window_state_probe(const LauncherApp& app) {
    if (probe_window_state != nullptr) probe_window_state(app);
}

}  // namespace mb
