/*
 * Reads the ImGui clock under this Gui's context and restores the caller's context afterwards; it
 * also records the earliest repaint asked for.
 */
#include "launcher/window/gui.hpp"

#include <algorithm>

#include <imgui.h>

namespace mb {

double Gui::now() const {
    ContextScope scope(context_);
    return ImGui::GetTime();
}

void Gui::request_repaint_after(double seconds) {
    seconds = std::max(seconds, 0.0);
    // Of several requests the earliest wins: 0.1 then 0.03 leaves 0.03.
    requests_.repaint_after = requests_.repaint_after ? std::min(*requests_.repaint_after, seconds) : seconds;
}

ContextScope::ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
}

ContextScope::~ContextScope() { ImGui::SetCurrentContext(previous_); }

}  // namespace mb
