#pragma once
// An X display of our own for tests that open real windows: an Xvfb server
// started for the test and stopped with it. Tests skip themselves when no
// display can be started.

#include <string>
#include <sys/types.h>

namespace mb::test {

class VirtualDisplay {
public:
    // Starts Xvfb with a screen of `width` x `height` pixels and points
    // DISPLAY at it; `available()` is false when that failed, with the reason
    // in `why_not()`.
    explicit VirtualDisplay(int width = 1280, int height = 800);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool available() const { return pid_ > 0; }
    const std::string& why_not() const { return why_not_; }
    // ":<number>", the value DISPLAY was given.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string why_not_;
    std::string previous_display_;
    bool had_display_ = false;
};

}  // namespace mb::test
