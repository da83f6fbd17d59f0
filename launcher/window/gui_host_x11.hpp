#pragma once
// What the window shell asks of the X display beyond GLFW: presenting only
// part of the picture, errors that must not end the launcher, and reading
// back what the display shows. Apart from gui_host.cpp because Xlib's names
// would otherwise leak into it.

#include <memory>
#include <vector>

struct GLFWwindow;

namespace mb {

// Copies a box of the back buffer to the window and leaves the rest of what
// the window shows as it is (GLX_MESA_copy_sub_buffer). On a renderer that
// draws in software this spares copying and sending the whole picture for a
// frame that changed a corner of it.
class PartialPresent {
public:
    // None where the window is not an X11 window with a GLX context or the
    // extension is missing: the whole picture is swapped as before.
    static std::unique_ptr<PartialPresent> find(GLFWwindow* window);

    // The box's lower left corner and size in framebuffer pixels, rows
    // counted from the bottom as OpenGL counts them. The box must lie within
    // the driver's back buffer, which keeps the size it had when it was last
    // checked after a whole swap: see size_settled.
    void present(int x, int y, int width, int height) const;

    // Whether the window is `width` x `height` on the display now and no
    // other size waits in the event queue: then no size change came since
    // the events were last taken, and the back buffer the driver checked
    // since has that size. One round trip to the display.
    bool size_settled(int width, int height) const;

    struct Native;
    ~PartialPresent();

private:
    explicit PartialPresent(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// Makes X errors about the window's requests (a box presented as the window
// changes size, a window that went away) a line on standard error instead of
// the end of the process, as Xlib's default handler has it; only the loss of
// the display (Xlib's IO error handler) still ends it. Cheap; called again
// each frame, because GLFW puts Xlib's default back after calls that catch
// their own errors.
void keep_x_errors_from_ending_the_process();

// What the display shows of the window's `width` x `height` pixels, RGBA
// with rows from the bottom up as OpenGL reads them; empty when it cannot be
// read (not an X11 window, not viewable).
std::vector<unsigned char> shown_window_pixels(GLFWwindow* window, int width, int height);

// The window's X11 id, 0 where it has none.
unsigned long x11_window_id(GLFWwindow* window);

}  // namespace mb
