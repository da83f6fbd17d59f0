// The test build's window state probe: after each frame whose state differs
// from the last one written, the state goes to the file named by
// MB_WINDOW_STATE_FILE, replaced whole by a rename so readers never see half.
// With MB_WINDOW_CLOSE_ON_JOB the probe closes the window, as the user's close
// button does, in the frame that starts a job: "check" the first frame (the
// first check is under way), "update" the frame that starts the update.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "launcher/window/app.hpp"
#include "launcher/window/state_probe.hpp"
#include "launcher/window/status_card.hpp"

namespace mb {

namespace {

void close_when_a_job_starts(const LauncherApp& app) {
    static const char* const when = std::getenv("MB_WINDOW_CLOSE_ON_JOB");
    if (when == nullptr) return;
    const std::string_view job(when);
    if (job == "check" || (job == "update" && app.auto_started))
        glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
}

}  // namespace

void probe_window_state(const LauncherApp& app) {
    close_when_a_job_starts(app);
    static const char* const target = std::getenv("MB_WINDOW_STATE_FILE");
    static std::string last;
    if (target == nullptr || *target == '\0') return;

    const std::string state = fmt::format("phase={}\nbusy={}\ntitle={}\nmessage={}\n", static_cast<int>(app.phase),
                                          app.busy ? 1 : 0, status_title(app), app.message);
    if (state == last) return;
    const std::string temporary = std::string(target) + ".tmp";
    if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
        const bool written = std::fwrite(state.data(), 1, state.size(), file) == state.size();
        if (std::fclose(file) == 0 && written && std::rename(temporary.c_str(), target) == 0) last = state;
    }
}

}  // namespace mb
