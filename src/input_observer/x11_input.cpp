#include "input_observer/x11_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef Status  // Xlib's macro; the program's Status is common::Status

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace input_observer {
namespace {

// Xlib's default error handler ends the process. Our connections ignore their errors; other connections keep the
// handler that was there before ours.
std::mutex g_displays_mutex;
std::vector<Display*> g_our_displays;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int ignore_our_errors(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_displays_mutex);
        if (std::find(g_our_displays.begin(), g_our_displays.end(), display) != g_our_displays.end()) return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

Display* open_our_display() {
    std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(ignore_our_errors); });
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        std::lock_guard lock(g_displays_mutex);
        g_our_displays.push_back(display);
    }
    return display;
}

void close_our_display(Display* display) {
    if (!display) return;
    {
        std::lock_guard lock(g_displays_mutex);
        g_our_displays.erase(std::remove(g_our_displays.begin(), g_our_displays.end(), display), g_our_displays.end());
    }
    XCloseDisplay(display);
}

bool has_xinput2(Display* display, int* opcode) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

// The pointer whose buttons the poll checks: this client's pointer when one is set, else the first master.
int master_pointer(Display* display) {
    int pointer = 0;
    if (XIGetClientPointer(display, None, &pointer) && pointer > 0) return pointer;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    pointer = -1;
    for (int i = 0; i < count && pointer < 0; ++i) {
        if (devices[i].use == XIMasterPointer) pointer = devices[i].deviceid;
    }
    if (devices) XIFreeDeviceInfo(devices);
    return pointer;
}

}  // namespace

struct X11RawEvents::State {
    Kind kind;
    Display* display = nullptr;
    int opcode = 0;
    int wake_pipe[2] = {-1, -1};
    std::atomic<bool> stopped{false};
};

X11RawEvents::X11RawEvents(Kind kind) : state_(std::make_unique<State>()) {
    state_->kind = kind;
    if (pipe2(state_->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake_pipe[0] = state_->wake_pipe[1] = -1;
}

X11RawEvents::~X11RawEvents() {
    close_our_display(state_->display);
    for (int fd : state_->wake_pipe) {
        if (fd >= 0) close(fd);
    }
}

common::Status X11RawEvents::open() {
    if (state_->wake_pipe[0] < 0) return common::error("cannot create the wake-up pipe");
    state_->display = open_our_display();
    if (!state_->display) return common::error("no X display");
    if (!has_xinput2(state_->display, &state_->opcode)) return common::error("XInput2 not available");

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (state_->kind == Kind::Keys) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    } else {
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
    }
    // Master devices only: each physical event arrives once, whichever slave device made it.
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    if (XISelectEvents(state_->display, DefaultRootWindow(state_->display), &mask, 1) != Success) {
        return common::error("cannot select raw input events");
    }
    XSync(state_->display, False);
    return {};
}

void X11RawEvents::run(const Handler& handler) {
    Display* display = state_->display;
    if (!display) return;
    const int press = state_->kind == Kind::Keys ? XI_RawKeyPress : XI_RawButtonPress;
    const int release = state_->kind == Kind::Keys ? XI_RawKeyRelease : XI_RawButtonRelease;
    while (!state_->stopped.load()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != state_->opcode) continue;
            if (!XGetEventData(display, cookie)) continue;
            if (cookie->evtype == press || cookie->evtype == release) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                handler(cookie->evtype == press, raw->detail);
            }
            XFreeEventData(display, cookie);
        }
        if (state_->stopped.load()) break;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {state_->wake_pipe[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the X server went away
    }
}

void X11RawEvents::stop() {
    state_->stopped.store(true);
    if (state_->wake_pipe[1] >= 0) {
        const char byte = 1;
        (void)!write(state_->wake_pipe[1], &byte, 1);
    }
}

struct X11InputState::State {
    Display* display = nullptr;
    bool tried = false;
    int opcode = 0;
    bool xinput2 = false;
    int pointer = -1;

    Display* connection() {
        if (!tried) {
            tried = true;
            display = open_our_display();
            if (display) {
                xinput2 = has_xinput2(display, &opcode);
                if (xinput2) pointer = master_pointer(display);
            }
        }
        return display;
    }
};

X11InputState::X11InputState() : state_(std::make_unique<State>()) {}
X11InputState::~X11InputState() { close_our_display(state_->display); }

bool X11InputState::key_down(int keycode) {
    Display* display = state_->connection();
    if (!display || keycode < 0 || keycode > 255) return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

bool X11InputState::button_down(int button) {
    Display* display = state_->connection();
    if (!display || !state_->xinput2 || state_->pointer < 0 || button < 0) return false;
    Window root = 0, child = 0;
    double root_x, root_y, win_x, win_y;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    const Bool same_screen = XIQueryPointer(display, state_->pointer, DefaultRootWindow(display), &root, &child,
                                            &root_x, &root_y, &win_x, &win_y, &buttons, &mods, &group);
    (void)same_screen;
    bool down = buttons.mask && button < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button);
    if (buttons.mask) XFree(buttons.mask);
    return down;
}

}  // namespace input_observer
