#pragma once
// A window manager (openbox) on the test's display, for tests that minimise,
// restore or restack real windows: started for the test and stopped with it.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace mb::test {

class WindowManager {
public:
    // Starts openbox on the display DISPLAY names and waits until it manages
    // windows; `available()` is false when that failed, with the reason in
    // `why_not()`.
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool available() const { return pid_ > 0; }
    const std::string& why_not() const { return why_not_; }

private:
    pid_t pid_ = -1;
    std::string why_not_;
    std::filesystem::path started_;
};

}  // namespace mb::test
