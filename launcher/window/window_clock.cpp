#include "launcher/window/window_clock.hpp"

#include <algorithm>

namespace mb {

WindowClock::WindowClock() : before_(platform::process_threads()), counted_{platform::current_thread_id()} {
    std::ranges::sort(before_);
}

void WindowClock::renderer_started() {
    if (started_) return;  // threads started from now on are not the renderer's
    started_ = true;
    for (const platform::ThreadId thread : platform::process_threads())
        if (!std::ranges::binary_search(before_, thread) && std::ranges::find(counted_, thread) == counted_.end())
            counted_.push_back(thread);
}

double WindowClock::seconds() const {
    double total = 0;
    // A thread that has ended adds nothing from then on: the one frame across
    // its end reads as cheaper (or below nothing, which tells nothing).
    for (const platform::ThreadId thread : counted_) total += platform::thread_cpu_seconds(thread).value_or(0.0);
    return total;
}

}  // namespace mb
