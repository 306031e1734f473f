/*
 * Reports which top-level window the window manager treats as active, and asks it to activate a
 * given window. It does this over one connection to the default X display, opened on first use.
 * Both public calls take the mutex, open the connection and intern the two EWMH atoms if that has
 * not happened yet, then read a window-list property from the root window. activate sends a
 * _NET_ACTIVE_WINDOW client message only for a window that _NET_CLIENT_LIST still contains. Once
 * opened, the connection stays open until the object is destroyed.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

#include "os/foreground_window.h"

namespace os {

namespace {

class X11ForegroundWindows final : public ForegroundWindows {
public:
    ~X11ForegroundWindows() override {
        if (display_) XCloseDisplay(display_);
    }

    // Answers none when no display can be opened, when the property is missing or not a window
    // list, or when the window manager reports window 0, meaning no window is active.
    std::optional<WindowHandle> current() override {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        auto windows = root_windows(net_active_window_);
        if (windows.empty() || windows[0] == 0) return std::nullopt;
        return windows[0];
    }

    bool activate(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return false;
        // The remembered window may have closed since: only a window the window manager still lists is activated.
        bool listed = false;
        // The client list is read afresh at each call, so a window that closed since current()
        // returned it is refused here.
        for (auto client : root_windows(net_client_list_))
            if (client == window) listed = true;
        if (!listed) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = net_active_window_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source: a pager, whose requests window managers follow
        // CurrentTime stands in for the event timestamp, and 0 says the requester has no active
        // window of its own.
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        // Sent to the root window with both substructure masks, as EWMH requires for messages the
        // window manager intercepts; a nonzero status means the request was sent, not that the
        // window was raised.
        Status sent = XSendEvent(display_, DefaultRootWindow(display_), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display_);
        return sent != 0;
    }

private:
    // A failed open leaves display_ null, so the next call tries again instead of failing for
    // good.
    bool connect() {
        if (display_) return true;
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        net_active_window_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        net_client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        return true;
    }

    std::vector<WindowHandle> root_windows(Atom property) {
        std::vector<WindowHandle> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for up to 65536 items (the length is counted in 32-bit units) without deleting the
        // property; a longer list is cut at that length.
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 65536, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) != Success)
            return windows;
        if (data && type == XA_WINDOW && format == 32) {
            auto* ids = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as longs
            windows.assign(ids, ids + count);
        }
        if (data) XFree(data);
        return windows;
    }

    // Every use of display_ and the atoms happens under this mutex, so two threads never drive the
    // Xlib connection at once.
    std::mutex mutex_;
    Display* display_ = nullptr;
    Atom net_active_window_ = None;
    Atom net_client_list_ = None;
};

}  // namespace

std::unique_ptr<ForegroundWindows> make_x11_foreground_windows() { return std::make_unique<X11ForegroundWindows>(); }

}  // namespace os
