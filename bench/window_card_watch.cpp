// Watches a box of a window as the display shows it, as a person watching
// the status card would: takes its pixels every 5 ms for a while and prints
// how often they changed and the longest they stood still, in seconds.
// usage: window_card_watch <window id> <x> <y> <width> <height> <seconds> [times]
// (the box in the window's pixels). Prints "changes_per_second longest_still";
// with "times", first the time of each change, one a line, from the first look.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7 && !(argc == 8 && std::strcmp(argv[7], "times") == 0)) {
        std::fprintf(stderr, "usage: window_card_watch <window id> <x> <y> <width> <height> <seconds> [times]\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const unsigned width = static_cast<unsigned>(std::atoi(argv[4])), height = static_cast<unsigned>(std::atoi(argv[5]));
    const double seconds = std::atof(argv[6]);
    const bool times = argc == 8;
    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "no display with MIT-SHM\n");
        return 1;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                    nullptr, &segment, width, height);
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    shmctl(segment.shmid, IPC_RMID, nullptr);

    using Clock = std::chrono::steady_clock;
    std::vector<char> last(bytes);
    const Clock::time_point start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point changed = start, tick = start;
    double longest = 0;
    long changes = 0;
    bool first = true;
    while (Clock::now() < end) {
        if (!XShmGetImage(display, window, image, x, y, AllPlanes)) break;
        const Clock::time_point now = Clock::now();
        if (!first && std::memcmp(last.data(), image->data, bytes) != 0) {
            ++changes;
            if (times) std::printf("%.3f\n", std::chrono::duration<double>(now - start).count());
            longest = std::max(longest, std::chrono::duration<double>(now - changed).count());
            changed = now;
        }
        if (first) changed = now;
        first = false;
        std::memcpy(last.data(), image->data, bytes);
        tick += std::chrono::milliseconds(5);
        std::this_thread::sleep_until(tick);
    }
    const Clock::time_point stopped = Clock::now();
    longest = std::max(longest, std::chrono::duration<double>(stopped - changed).count());
    std::printf("%.2f %.3f\n", static_cast<double>(changes) / std::chrono::duration<double>(stopped - start).count(),
                longest);
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    return 0;
}
