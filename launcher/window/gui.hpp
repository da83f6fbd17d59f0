#pragma once
// The window's side of the GUI toolkit as the painting code sees it: the Dear
// ImGui context of the frame, the UI clock, and the requests a frame makes of
// the window shell (move, minimise, close, open a link, when to paint next).
// The shell reads the requests after each frame; nothing here knows GLFW or GL.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ImGuiContext;

namespace mb {

struct ViewportRequests {
    bool start_move = false;  // a drag began on the title bar: follow the pointer
    bool minimize = false;
    bool close = false;
    std::vector<std::string> open_urls;
    std::optional<double> repaint_after;  // seconds; none: sleep until input or a worker event
};

class Gui {
public:
    explicit Gui(ImGuiContext* context) : context_(context) {}

    ImGuiContext* context() const { return context_; }

    // The UI clock: seconds since the run started, as the toolkit counts them.
    double now() const;

    void start_move() { requests_.start_move = true; }
    void minimize() { requests_.minimize = true; }
    void close() { requests_.close = true; }
    void open_url(std::string url) { requests_.open_urls.push_back(std::move(url)); }
    // Several requests in one frame: the soonest wins.
    void request_repaint_after(double seconds);

    // What painting and presenting a frame has lately cost, in seconds of
    // processor time (0: not known); the shell measures it.
    double frame_cost() const { return frame_cost_; }
    void set_frame_cost(double seconds) { frame_cost_ = seconds; }

    const ViewportRequests& requests() const { return requests_; }
    // Hands the frame's requests to the shell and starts the next frame clean.
    ViewportRequests take_requests() { return std::exchange(requests_, {}); }

private:
    ImGuiContext* context_;
    ViewportRequests requests_;
    double frame_cost_ = 0;
};

// Makes `context` the toolkit's current context for the lifetime of the scope.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous_;
};

}  // namespace mb
