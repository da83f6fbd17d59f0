#pragma once
// A window state with its channels and a headless Dear ImGui context (fonts
// built, no renderer) in which the panels run frame by frame with mouse input.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "feed/transfer.hpp"
#include "launcher/channel.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/fonts.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/painting.hpp"

namespace mb::test {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Building the atlas is the slow part, so every context of the program shares one.
inline ImFontAtlas& shared_font_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* built = new ImFontAtlas();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGuiContext* builder = ImGui::CreateContext(built);
        install_fonts(ImGui::GetIO());
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        built->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::DestroyContext(builder);
        ImGui::SetCurrentContext(previous);
        return built;
    }();
    return *atlas;
}

// The boxes the last rendered frame filled in `colour` within `area`, one per
// shape: a shape's vertices follow one another in its draw list (every other
// one when its edge is smoothed).
inline std::vector<Rect> filled_boxes(ImU32 colour, const Rect& area) {
    std::vector<Rect> boxes;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
        const auto& vertices = data->CmdLists[i]->VtxBuffer;
        int last = -10;
        for (int k = 0; k < vertices.Size; ++k) {
            const ImDrawVert& v = vertices[k];
            if (v.col != colour || !area.contains(v.pos)) continue;
            if (k - last > 2) boxes.push_back({v.pos.x, v.pos.y, v.pos.x, v.pos.y});
            Rect& box = boxes.back();
            box = {std::min(box.x0, v.pos.x), std::min(box.y0, v.pos.y), std::max(box.x1, v.pos.x),
                   std::max(box.y1, v.pos.y)};
            last = k;
        }
    }
    return boxes;
}

class PanelHarness {
public:
    PanelHarness() : context_(ImGui::CreateContext(&shared_font_atlas())), gui(context_) {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1120, 740};
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        use_default_font(io);  // as install_fonts chooses it
        auto [command_tx, command_rx] = make_channel<WorkerCommand>();
        auto [event_tx, event_rx] = make_channel<WorkerEvent>();
        worker_commands = std::make_unique<Receiver<WorkerCommand>>(std::move(command_rx));
        worker_events = std::make_unique<Sender<WorkerEvent>>(std::move(event_tx));
        app = std::make_unique<LauncherApp>(std::move(command_tx), std::move(event_rx), control);
    }
    ~PanelHarness() {
        app.reset();
        ImGui::DestroyContext(context_);
    }
    PanelHarness(const PanelHarness&) = delete;
    PanelHarness& operator=(const PanelHarness&) = delete;

    // One frame with `body` inside a window that covers the whole display.
    void frame(const std::function<void()>& body) {
        ImGui::SetCurrentContext(context_);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel-harness", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
        body();
        ImGui::End();
        ImGui::Render();
    }

    void pointer_at(ImVec2 point, bool down) {
        ImGui::SetCurrentContext(context_);
        ImGui::GetIO().MousePos = point;
        ImGui::GetIO().MouseDown[0] = down;
    }

    // Hover, press and release at `point`, one frame each; a click counts in the last.
    void click(ImVec2 point, const std::function<void()>& body) {
        for (bool down : {false, true, false}) {
            pointer_at(point, down);
            frame(body);
        }
    }

    // Every command the window has sent so far.
    std::vector<WorkerCommand> sent() {
        std::vector<WorkerCommand> commands;
        while (auto command = worker_commands->try_receive()) commands.push_back(*command);
        return commands;
    }

private:
    ImGuiContext* context_;

public:
    Gui gui;
    std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
    std::unique_ptr<Receiver<WorkerCommand>> worker_commands;
    std::unique_ptr<Sender<WorkerEvent>> worker_events;
    std::unique_ptr<LauncherApp> app;
};

}  // namespace mb::test
