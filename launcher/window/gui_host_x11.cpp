/*
 * Gives the window shell the X11 services GLFW lacks: presenting one box of the back buffer
 * through glXCopySubBufferMESA, checking the window's size on the server and in the queued events
 * before such a box is trusted, an Xlib error handler that logs instead of ending the process, and
 * reading back the window's shown pixels with XGetImage. PartialPresent::find resolves the
 * display, the GLX drawable, the X window and the extension's function once into a Native record,
 * which present and size_settled then use. shown_window_pixels swaps in a silent error handler
 * only around its own read and restores the one before it.
 */
#include "launcher/window/gui_host_x11.hpp"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>

#include <fmt/format.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>
#include <GL/glx.h>
#include <X11/Xutil.h>

namespace mb {

// The Xlib handles find gathers once: the display and GLX drawable for the copy, the plain X
// window for geometry queries and the queue check, and the resolved copy function.
struct PartialPresent::Native {
    Display* display;
    GLXWindow drawable;
    Window window;
    PFNGLXCOPYSUBBUFFERMESAPROC copy;
};

// Null on no X display, no GLX drawable, the extension missing, or the function not resolving;
// glfwExtensionSupported needs a current context, which create_window has already made current.
std::unique_ptr<PartialPresent> PartialPresent::find(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const GLXWindow drawable = glfwGetGLXWindow(window);
    if (!display || !drawable || !glfwExtensionSupported("GLX_MESA_copy_sub_buffer")) return nullptr;
    const auto copy = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(glfwGetProcAddress("glXCopySubBufferMESA"));
    if (!copy) return nullptr;
    return std::unique_ptr<PartialPresent>(
        new PartialPresent(std::make_unique<Native>(display, drawable, glfwGetX11Window(window), copy)));
}

PartialPresent::PartialPresent(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PartialPresent::~PartialPresent() = default;

// The box goes to the driver unchanged; the caller has already flipped it to rows counted from the
// bottom.
void PartialPresent::present(int x, int y, int width, int height) const {
    native_->copy(native_->display, native_->drawable, x, y, width, height);
}

namespace {

// Carries the window and the expected size into the predicate through the XPointer argument, and
// brings back whether another size was seen.
struct OtherSize {
    Window window;
    int width, height;
    bool seen = false;
};

// Looks through the queue for a ConfigureNotify of another size; removes nothing.
Bool note_other_size(Display*, XEvent* event, XPointer argument) {
    // Always answers False, so XCheckIfEvent walks the whole queue without blocking and removes no
    // event.
    auto& wanted = *reinterpret_cast<OtherSize*>(argument);
    if (event->type == ConfigureNotify && event->xconfigure.window == wanted.window &&
        (event->xconfigure.width != wanted.width || event->xconfigure.height != wanted.height))
        wanted.seen = true;
    return False;
}

}  // namespace

// For example, with the framebuffer at 1120x740 and the server also at 1120x740, a queued
// ConfigureNotify for 1400x900 still makes the answer false.
bool PartialPresent::size_settled(int width, int height) const {
    Window root = 0;
    int x = 0, y = 0;
    unsigned now_width = 0, now_height = 0, border = 0, depth = 0;
    // The reply comes after every event the display sent before it.
    if (!XGetGeometry(native_->display, native_->window, &root, &x, &y, &now_width, &now_height, &border, &depth))
        return false;
    if (static_cast<int>(now_width) != width || static_cast<int>(now_height) != height) return false;
    OtherSize other{native_->window, width, height};
    XEvent unused;
    // No event matches, so `unused` is never filled; the call serves only for the predicate's side
    // effect on `other`.
    XCheckIfEvent(native_->display, &unused, note_other_size, reinterpret_cast<XPointer>(&other));
    return !other.seen;
}

namespace {

// Shared by every thread Xlib reports on; from the ninth error on, nothing more is written.
std::atomic<int> x_errors_reported{0};

int report_x_error(Display* display, XErrorEvent* error) {
    // A few lines say what happened; a resize repeated many times would
    // otherwise fill the log with the same one.
    if (x_errors_reported.fetch_add(1) >= 8) return 0;
    // Zeroed so the text is terminated even if XGetErrorText writes nothing; longer messages are
    // cut to fit.
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    const std::string line = fmt::format("X error {} in request {}.{}; the window goes on\n", text,
                                         static_cast<int>(error->request_code),
                                         static_cast<int>(error->minor_code));
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 0;
}

}  // namespace

// Installing the handler again on each call is what undoes GLFW putting Xlib's default back.
void keep_x_errors_from_ending_the_process() { XSetErrorHandler(report_x_error); }

std::vector<unsigned char> shown_window_pixels(GLFWwindow* window, int width, int height) {
    const unsigned long id = x11_window_id(window);
    Display* display = id ? glfwGetX11Display() : nullptr;
    // Without an X11 id or display nothing is read and the result is empty.
    if (!display) return {};
    // A window that is not viewable is an X error, which by default ends the process.
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // Waits for any error from XGetImage while the silent handler is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return {};
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Output row 0 takes the image's bottom row, giving rows from the bottom up as OpenGL
            // reads them.
            const unsigned long pixel = XGetPixel(image, x, height - 1 - row);
            unsigned char* p = &pixels[(static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + x) * 4];
            // Each channel is masked and shifted down by its mask's trailing zeros: a red_mask of
            // 0x00FF0000 gives a shift of 16.
            p[0] = static_cast<unsigned char>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            p[1] = static_cast<unsigned char>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            p[2] = static_cast<unsigned char>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            p[3] = 255;
        }
    XDestroyImage(image);
    return pixels;
}

unsigned long x11_window_id(GLFWwindow* window) { return glfwGetX11Window(window); }

}  // namespace mb
