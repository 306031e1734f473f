// A stand-in for the game client, for tests and demos: a plain X11 window titled "TheMorrin" in a process whose
// executable name contains "vizizoderazozer", optionally with a dialog that it owns (WM_TRANSIENT_FOR). It prints
// the window ids ("window 0x...", "dialog 0x...") once they are mapped, and runs until its main window is closed
// or the process is ended.
//
//   vizizoderazozer-standin [--title TEXT] [--size WIDTHxHEIGHT] [--position X,Y] [--dialog]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The title is written both as WM_NAME and as UTF-8 _NET_WM_NAME, so a reader of either property
// sees the same text.
void set_title(Display* display, Window window, const std::string& title) {
    XStoreName(display, window, title.c_str());
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, net_wm_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

Window make_window(Display* display, const std::string& title, int x, int y, unsigned width, unsigned height,
                   Window owner) {
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    set_title(display, window, title);
    // _NET_WM_PID ties the window to this process, which lets the process's executable be looked
    // up. The value is a long because Xlib takes 32-bit-format property data as an array of long.
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints hints{};
    // USPosition and USSize mark the position and size as user-given, so the window manager places
    // the window where the arguments ask instead of choosing a place itself.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display, window, &hints);
    if (owner) XSetTransientForHint(display, window, owner);
    // Announcing WM_DELETE_WINDOW makes a close request arrive as a ClientMessage, which the loop
    // in main waits for, instead of the connection being cut.
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    // StructureNotifyMask is needed for wait_mapped to receive MapNotify.
    XSelectInput(display, window, StructureNotifyMask | ExposureMask);
    XMapWindow(display, window);
    return window;
}

void wait_mapped(Display* display, Window window) {
    XEvent event;
    do {
        // XWindowEvent blocks until an event of this mask arrives for this window; events before
        // MapNotify, such as ReparentNotify or ConfigureNotify from the window manager, are
        // skipped.
        XWindowEvent(display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = "TheMorrin";
    unsigned width = 800, height = 600;
    int x = 100, y = 80;
    bool dialog = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--title" && has_value) {
            title = argv[++i];
        } else if (arg == "--size" && has_value && std::sscanf(argv[i + 1], "%ux%u", &width, &height) == 2) {
            ++i;
        } else if (arg == "--position" && has_value && std::sscanf(argv[i + 1], "%d,%d", &x, &y) == 2) {
            ++i;
        } else if (arg == "--dialog") {
            dialog = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--title TEXT] [--size WIDTHxHEIGHT] [--position X,Y] [--dialog]\n", argv[0]);
            return 2;
        }
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Window main_window = make_window(display, title, x, y, width, height, 0);
    wait_mapped(display, main_window);
    // The id is printed only after MapNotify, so a reader of this output gets a window that is
    // already mapped.
    std::printf("window 0x%lx\n", main_window);
    if (dialog) {
        Window dialog_window = make_window(display, title + " settings", x + 50, y + 50, 300, 200, main_window);
        wait_mapped(display, dialog_window);
        std::printf("dialog 0x%lx\n", dialog_window);
    }
    // Output to a pipe is fully buffered, and the reader waits for these lines; without the flush
    // it would block until the process exits.
    std::fflush(stdout);

    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Only a close of the main window ends the process; a close request for the dialog is read
        // and ignored.
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == delete_window &&
            event.xclient.window == main_window) {
            break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
