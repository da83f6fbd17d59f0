#pragma once
// The processor time of the window's own work, to pace its frames by: the
// thread that runs the window, and the threads its renderer started while the
// window was made, which on a software renderer draw the window's pixels.
// Never a job's threads (the worker, the hashing pool, the HTTP client's):
// eight of them busy would make every frame look eight times dearer.

#include <vector>

#include "platform/thread.hpp"

namespace mb {

class WindowClock {
public:
    // On the window's thread, before the renderer is started (the window and
    // its GL context made): the threads that exist now are not the renderer's.
    WindowClock();

    // On the window's thread, once the GL context and the GUI's renderer
    // objects exist: the threads started since the clock was made are the
    // renderer's. Nothing else starts threads meanwhile; the worker comes
    // with the app, after this. Only the first call counts.
    void renderer_started();

    // Processor seconds used so far by the window's thread and the renderer's.
    double seconds() const;

    // The threads counted: the window's first.
    const std::vector<platform::ThreadId>& counted() const { return counted_; }

private:
    std::vector<platform::ThreadId> before_;
    std::vector<platform::ThreadId> counted_;
    bool started_ = false;
};

}  // namespace mb
