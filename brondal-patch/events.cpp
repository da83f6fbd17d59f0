/*
 * Display names for job stages, and an event sink that drops every event.
 */
#include "brondal-patch/events.hpp"

namespace mb {

std::string_view stage_name(Stage stage) {
    switch (stage) {
        case Stage::Download: return "download";
        case Stage::Apply: return "apply";
        case Stage::Verify: return "verify";
    }
    // Reached only by a Stage value that no case names.
    return "unknown";
}

void silent_notify(WorkerEvent) {}

}  // namespace mb
