#include "game_window/x11_window_source.h"

#include "game_window/process_image.h"

#include <unistd.h>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "common/utf8.h"

namespace game_window {
namespace {

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Answers a reply or none; an error (a window gone, a bad value) is dropped with it.
template <class T, class Cookie, class Fn>
Reply<T> take_reply(xcb_connection_t* c, Cookie cookie, Fn fn) {
    xcb_generic_error_t* error = nullptr;
    T* reply = fn(c, cookie, &error);
    std::free(error);
    return Reply<T>(reply);
}

Reply<xcb_get_property_reply_t> take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return take_reply<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
}

constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;

}  // namespace

std::string sanitise_utf8(std::string_view text) {
    return common::to_valid_utf8(text, common::Utf8Errors::ReplaceEachByte);
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

struct X11WindowSource::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    bool has_res = false;
    xcb_atom_t client_list = 0, active_window = 0, wm_state = 0, net_wm_state = 0, net_wm_state_hidden = 0,
               net_wm_pid = 0, net_wm_name = 0, utf8_string = 0;

    // What the test reads of each listed window, as last asked.
    struct Known {
        bool visible = false;
        bool minimised = false;
        std::uint32_t pid = 0;
        bool pid_from_server = false;  // the process that made the window, as the X server knows it
        WindowId owner = 0;
        std::string title;
        bool stale = true;          // changed since it was last asked
        bool noisy = false;         // no longer followed: asked at every pass
        unsigned changes = 0;       // notifications in this pass
    };
    std::unordered_map<WindowId, Known> known;
    std::vector<WindowId> windows;  // enumeration order

    // The client area of a window that a pass asked about (the game's), kept while nothing in its chain of parents
    // (the window manager's frame and whatever lies between) changes: a move or resize of any of them, a
    // re-parenting or a window gone marks it to be asked again. Kept for the windows asked in the last pass.
    struct Area {
        std::vector<xcb_window_t> chain;  // the window, then its parents up to (not including) the root
        std::optional<ClientCorners> corners;
        bool chain_stale = true;  // parents to be asked again: new, or re-parented
        bool stale = true;        // corners to be asked again
        bool followed = true;     // false: asked at every pass (it brought too many notifications)
        unsigned changes = 0;     // notifications in this pass
        bool asked = true;        // asked for in this pass
    };
    std::unordered_map<WindowId, Area> areas;
    std::unordered_map<xcb_window_t, unsigned> chained;  // windows of followed chains, and how many chains hold each

    // Image names of the processes that made listed windows, read once: such a process lives as long as its
    // windows (the server destroys them when its connection ends), so the name cannot change under a window we
    // still know. A process id that only a window's own property claims is read at every pass.
    std::unordered_map<std::uint32_t, std::optional<std::string>> images;
    std::unordered_set<std::uint32_t> makers;  // those processes
    bool known_changed = false;  // windows read, added or forgotten since `images` was last pruned
    bool list_stale = true;
    bool active_stale = true;
    // The pass has read the notifications already (each look costs a read from the socket, even when none came).
    bool notifications_taken = false;
    WindowId active = 0;
    PassWork work;

    static constexpr std::uint32_t kFollowed = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

    bool connected() {
        if (connection && !xcb_connection_has_error(connection)) return true;
        if (connection) xcb_disconnect(connection);
        known.clear();
        windows.clear();
        images.clear();
        makers.clear();
        areas.clear();
        chained.clear();
        list_stale = active_stale = true;
        int screen_number = 0;
        connection = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(connection)) return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return false;
        root = screens.data->root;
        // Before anything is read, so that no change after the read goes unnoticed.
        const std::uint32_t root_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &root_events);

        const char* const names[] = {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "WM_STATE", "_NET_WM_STATE",
                                     "_NET_WM_STATE_HIDDEN", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING"};
        xcb_atom_t* atoms[] = {&client_list, &active_window, &wm_state, &net_wm_state, &net_wm_state_hidden,
                               &net_wm_pid, &net_wm_name, &utf8_string};
        xcb_intern_atom_cookie_t cookies[8];
        for (int i = 0; i < 8; ++i) cookies[i] = xcb_intern_atom(connection, 0, std::strlen(names[i]), names[i]);
        for (int i = 0; i < 8; ++i) {
            auto reply = take_reply<xcb_intern_atom_reply_t>(connection, cookies[i], xcb_intern_atom_reply);
            *atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        has_res = false;
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(connection, &xcb_res_id);
        if (res && res->present) {
            auto version = take_reply<xcb_res_query_version_reply_t>(
                connection, xcb_res_query_version(connection, 1, 2), xcb_res_query_version_reply);
            has_res = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
        }
        return true;
    }

    bool read_by_test(xcb_atom_t atom) const {
        return atom == wm_state || atom == net_wm_state || atom == net_wm_pid || atom == XCB_ATOM_WM_TRANSIENT_FOR ||
               atom == net_wm_name || atom == XCB_ATOM_WM_NAME;
    }

    // A notification about `window`; `relevant` when it changes what the test reads.
    void noticed(xcb_window_t window, bool relevant) {
        auto it = known.find(window);
        if (it == known.end()) return;
        Known& k = it->second;
        if (relevant) k.stale = true;
        if (++k.changes > kNoisyWindowChanges && !k.noisy) {
            // Stop the flood at its source; the window is read afresh at every pass from now on.
            k.noisy = true;
            if (auto area = areas.find(window); area != areas.end()) unfollow(area->second);
            select_events(window);
        }
    }

    // What this connection hears of `window`: everything the test reads while it is listed (and not noisy), its
    // moves, resizes and re-parentings while it lies in a followed chain.
    void select_events(xcb_window_t window) {
        std::uint32_t mask = 0;
        if (auto it = known.find(window); it != known.end() && !it->second.noisy) mask |= kFollowed;
        if (chained.count(window)) mask |= XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }

    void hold(xcb_window_t window) {
        if (chained[window]++ == 0) select_events(window);
    }

    void release(xcb_window_t window) {
        auto it = chained.find(window);
        if (it == chained.end() || --it->second > 0) return;
        chained.erase(it);
        select_events(window);
    }

    void unfollow(Area& area) {
        for (xcb_window_t w : area.chain) release(w);
        area.chain.clear();
        area.followed = false;
    }

    // A move, resize or re-parenting of `window` (`reparented`: its parent changed, or it is gone).
    void geometry_changed(xcb_window_t window, bool reparented) {
        for (auto& [id, area] : areas) {
            if (std::find(area.chain.begin(), area.chain.end(), window) == area.chain.end()) continue;
            area.stale = true;
            if (reparented) area.chain_stale = true;
            // A chain that moves without pause is no longer followed: asked once a pass instead.
            if (++area.changes > kNoisyWindowChanges && area.followed) unfollow(area);
        }
    }

    // A window that is gone: its id may come back as another client's window (the server reuses ids), which must
    // then be followed and read as new. The list is asked again, since the window manager may still name it.
    void forget(xcb_window_t window) {
        if (known.erase(window)) list_stale = known_changed = true;
    }

    // Keeps the image names of the processes that still have listed windows.
    void prune_images() {
        if (!known_changed) return;
        known_changed = false;
        makers.clear();
        for (const auto& [id, k] : known) {
            if (k.pid_from_server) makers.insert(k.pid);
        }
        for (auto it = images.begin(); it != images.end();) it = makers.count(it->first) ? std::next(it) : images.erase(it);
    }

    bool made_listed_window(std::uint32_t pid) const { return makers.count(pid) != 0; }

    // Takes the notifications that arrived since the last look, without waiting for any.
    void take_notifications() {
        for (auto& [id, k] : known) k.changes = 0;
        for (auto& [id, area] : areas) area.changes = 0;
        for (;;) {
            if (work.events_read >= kMaxEventsPerPass) {
                // More than a pass may take: read everything afresh, and leave the rest for the next pass.
                list_stale = active_stale = true;
                for (auto& [id, k] : known) k.stale = true;
                for (auto& [id, area] : areas) area.stale = area.chain_stale = true;
                return;
            }
            std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> event(
                xcb_poll_for_event(connection));
            if (!event) return;
            ++work.events_read;
            switch (event->response_type & 0x7F) {
                case XCB_PROPERTY_NOTIFY: {
                    const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                    if (e->window == root) {
                        if (e->atom == client_list) list_stale = true;
                        if (e->atom == active_window) active_stale = true;
                    } else {
                        noticed(e->window, read_by_test(e->atom));
                    }
                    break;
                }
                case XCB_MAP_NOTIFY:
                    noticed(reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window, true);
                    break;
                case XCB_UNMAP_NOTIFY:
                    noticed(reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window, true);
                    break;
                case XCB_DESTROY_NOTIFY: {
                    const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window;
                    geometry_changed(window, true);
                    forget(window);
                    break;
                }
                case XCB_CONFIGURE_NOTIFY: {
                    // Also the window manager's own report of a move (sent, in root coordinates): asked again.
                    const xcb_window_t window = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get())->window;
                    noticed(window, false);
                    geometry_changed(window, false);
                    break;
                }
                case XCB_GRAVITY_NOTIFY: {  // moved inside its parent as the parent was resized
                    const xcb_window_t window = reinterpret_cast<const xcb_gravity_notify_event_t*>(event.get())->window;
                    noticed(window, false);
                    geometry_changed(window, false);
                    break;
                }
                case XCB_REPARENT_NOTIFY: {
                    const xcb_window_t window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get())->window;
                    noticed(window, false);
                    geometry_changed(window, true);
                    break;
                }
                default:
                    break;  // errors of requests without answers (a window gone), other notifications
            }
        }
    }

    // The window list, asked again when it changed (always without a client list: nothing tells of changes then).
    void refresh_list() {
        if (!list_stale) return;
        xcb_connection_t* c = connection;
        std::vector<WindowId> listed;
        ++work.round_trips;
        auto list = take_property(c, property(root, client_list, XCB_ATOM_WINDOW));
        bool followed = false;
        if (list && list->type != XCB_ATOM_NONE) {
            for (std::uint32_t w : words(list.get())) listed.push_back(w);
            followed = true;
        } else {
            ++work.round_trips;
            auto tree = take_reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, root), xcb_query_tree_reply);
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                listed.assign(children, children + xcb_query_tree_children_length(tree.get()));
            }
        }
        std::unordered_map<WindowId, Known> next;
        for (WindowId id : listed) {
            auto it = known.find(id);
            if (it != known.end()) {
                next.emplace(id, std::move(it->second));
                known.erase(it);
                continue;
            }
            // Followed before it is first read, so that no change after that read goes unnoticed.
            xcb_change_window_attributes(c, static_cast<xcb_window_t>(id), XCB_CW_EVENT_MASK, &kFollowed);
            next.emplace(id, Known{});
        }
        std::vector<WindowId> dropped;
        for (const auto& [id, k] : known) dropped.push_back(id);
        known = std::move(next);
        for (WindowId id : dropped) select_events(static_cast<xcb_window_t>(id));
        if (!dropped.empty()) known_changed = true;
        windows = std::move(listed);
        list_stale = !followed;
    }

    // One round trip for every window that changed (and every noisy one): its map state and what the test reads.
    void refresh_windows() {
        xcb_connection_t* c = connection;
        struct Cookies {
            WindowId id;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t wm_state, net_wm_state, pid, transient_for, net_wm_name, wm_name;
            xcb_res_query_client_ids_cookie_t res;
        };
        std::vector<Cookies> cookies;
        for (WindowId id : windows) {
            Known& k = known[id];
            if (!k.stale && !k.noisy) continue;
            k.stale = false;
            const auto w = static_cast<xcb_window_t>(id);
            Cookies q{};
            q.id = id;
            q.attributes = xcb_get_window_attributes(c, w);
            q.wm_state = property(w, wm_state, XCB_GET_PROPERTY_TYPE_ANY);
            q.net_wm_state = property(w, net_wm_state, XCB_ATOM_ATOM);
            q.pid = property(w, net_wm_pid, XCB_ATOM_CARDINAL);
            q.transient_for = property(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
            q.net_wm_name = property(w, net_wm_name, utf8_string);
            q.wm_name = property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
            if (has_res) {
                xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
                q.res = xcb_res_query_client_ids(c, 1, &spec);
            }
            cookies.push_back(q);
        }
        if (cookies.empty()) return;
        ++work.round_trips;
        work.windows_read += cookies.size();
        known_changed = true;
        std::vector<WindowId> gone;
        for (const Cookies& q : cookies) {
            Known& known_window = known[q.id];
            Known fresh;
            fresh.stale = false;
            fresh.noisy = known_window.noisy;
            fresh.changes = known_window.changes;

            auto attributes = take_reply<xcb_get_window_attributes_reply_t>(c, q.attributes, xcb_get_window_attributes_reply);
            fresh.visible = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;

            auto wm_state_words = words(take_property(c, q.wm_state).get());
            bool hidden = !wm_state_words.empty() && wm_state_words[0] == kIconicState;
            for (std::uint32_t atom : words(take_property(c, q.net_wm_state).get())) {
                hidden = hidden || atom == net_wm_state_hidden;
            }
            fresh.minimised = hidden;

            auto property_pid = words(take_property(c, q.pid).get());
            std::uint32_t pid = 0;
            if (has_res) {
                auto res = take_reply<xcb_res_query_client_ids_reply_t>(c, q.res, xcb_res_query_client_ids_reply);
                pid = pid_from_res(res.get());
            }
            // The server knows which local process made the window; the property is the window's own claim.
            fresh.pid = pid != 0 ? pid : (property_pid.empty() ? 0 : property_pid[0]);
            fresh.pid_from_server = pid != 0;

            auto owner = words(take_property(c, q.transient_for).get());
            fresh.owner = owner.empty() || owner[0] == root ? 0 : owner[0];

            auto net_wm_name_reply = take_property(c, q.net_wm_name);
            auto wm_name = take_property(c, q.wm_name);
            if (net_wm_name_reply && net_wm_name_reply->type == utf8_string) {
                fresh.title = sanitise_utf8(bytes(net_wm_name_reply.get()));
            } else if (wm_name && wm_name->type == utf8_string) {
                fresh.title = sanitise_utf8(bytes(wm_name.get()));
            } else if (wm_name) {
                fresh.title = latin1_to_utf8(bytes(wm_name.get()));
            }
            // Listed but gone (the window manager's list lags behind): nothing could be followed or read.
            if (!attributes) gone.push_back(q.id);
            else known_window = std::move(fresh);
        }
        for (WindowId id : gone) forget(static_cast<xcb_window_t>(id));
    }

    xcb_get_property_cookie_t property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) {
        return xcb_get_property(connection, 0, window, atom, type, 0, kMaxPropertyWords);
    }

    static std::vector<std::uint32_t> words(const xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 32) return {};
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
    }

    static std::string bytes(const xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 8) return {};
        return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }

    // Follows `area`'s window and each of its parents up to the root, each before it is asked for its parent, so
    // that no move or re-parenting after the question goes unnoticed. False when a window of the chain is gone.
    bool follow_chain(WindowId id, Area& area) {
        for (xcb_window_t w : area.chain) release(w);
        area.chain.clear();
        auto window = static_cast<xcb_window_t>(id);
        for (int depth = 0; depth < 64; ++depth) {
            area.chain.push_back(window);
            hold(window);
            ++work.round_trips;
            auto tree = take_reply<xcb_query_tree_reply_t>(connection, xcb_query_tree(connection, window),
                                                           xcb_query_tree_reply);
            if (!tree) return false;
            if (tree->parent == root || tree->parent == XCB_NONE) {
                area.chain_stale = false;
                return true;
            }
            window = tree->parent;
        }
        return false;
    }

    // Drops the areas that the last pass did not ask for, and begins a new pass.
    void prune_areas() {
        for (auto it = areas.begin(); it != areas.end();) {
            if (it->second.asked) {
                it->second.asked = false;
                ++it;
            } else {
                for (xcb_window_t w : it->second.chain) release(w);
                it = areas.erase(it);
            }
        }
    }

    std::optional<ClientCorners> read_corners(xcb_window_t window) {
        xcb_connection_t* c = connection;
        ++work.round_trips;
        auto geometry_cookie = xcb_get_geometry(c, window);
        auto origin_cookie = xcb_translate_coordinates(c, window, root, 0, 0);
        auto geometry = take_reply<xcb_get_geometry_reply_t>(c, geometry_cookie, xcb_get_geometry_reply);
        auto origin = take_reply<xcb_translate_coordinates_reply_t>(c, origin_cookie, xcb_translate_coordinates_reply);
        if (!geometry || !origin) return std::nullopt;
        return ClientCorners{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                             origin->dst_y + geometry->height};
    }

    // The top-level window that holds `window` (a child of the root), or 0.
    WindowId top_level_of(xcb_window_t window) {
        for (int depth = 0; depth < 64 && window != 0 && window != root; ++depth) {
            auto tree = take_reply<xcb_query_tree_reply_t>(connection, xcb_query_tree(connection, window),
                                                           xcb_query_tree_reply);
            if (!tree) return 0;
            if (tree->parent == root) return window;
            window = tree->parent;
        }
        return 0;
    }

    std::uint32_t pid_from_res(const xcb_res_query_client_ids_reply_t* reply) {
        if (!reply) return 0;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                return *xcb_res_client_id_value_value(it.data);
            }
        }
        return 0;
    }
};

X11WindowSource::X11WindowSource() : state_(std::make_unique<State>()), own_pid_(static_cast<std::uint32_t>(getpid())) {}

X11WindowSource::~X11WindowSource() {
    if (state_->connection) xcb_disconnect(state_->connection);
}

std::uint32_t X11WindowSource::own_process_id() { return own_pid_; }

WindowId X11WindowSource::foreground_window() {
    state_->work = PassWork{};
    if (!state_->connected()) return 0;
    state_->prune_areas();
    state_->take_notifications();
    state_->notifications_taken = true;
    if (!state_->active_stale) return state_->active;
    xcb_connection_t* c = state_->connection;
    ++state_->work.round_trips;
    auto active = take_property(c, state_->property(state_->root, state_->active_window, XCB_ATOM_WINDOW));
    if (active && active->type != XCB_ATOM_NONE) {
        auto value = State::words(active.get());
        state_->active = value.empty() ? 0 : value[0];
        state_->active_stale = false;  // the window manager tells of every change from now on
        return state_->active;
    }
    // No window manager: the window that holds the input focus, asked at every pass.
    ++state_->work.round_trips;
    auto focus = take_reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
    return state_->top_level_of(focus->focus);
}

std::vector<WindowId> X11WindowSource::top_level_windows() {
    if (!state_->connected()) return {};
    if (!state_->notifications_taken) state_->take_notifications();
    state_->notifications_taken = false;
    state_->refresh_list();
    state_->refresh_windows();
    state_->prune_images();
    return state_->windows;
}

PassWork X11WindowSource::last_pass_work() const { return state_->work; }

bool X11WindowSource::is_visible(WindowId window) {
    auto it = state_->known.find(window);
    return it != state_->known.end() && it->second.visible;
}

bool X11WindowSource::is_minimised(WindowId window) {
    auto it = state_->known.find(window);
    return it != state_->known.end() && it->second.minimised;
}

std::uint32_t X11WindowSource::process_id(WindowId window) {
    auto it = state_->known.find(window);
    return it == state_->known.end() ? 0 : it->second.pid;
}

WindowId X11WindowSource::owner(WindowId window) {
    auto it = state_->known.find(window);
    if (it != state_->known.end() && it->second.visible) return it->second.owner;
    // Windows outside the pass (the foreground window's owner chain) are asked directly.
    if (!state_->connected()) return 0;
    ++state_->work.round_trips;
    auto reply = take_property(state_->connection, state_->property(static_cast<xcb_window_t>(window),
                                                                    XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW));
    auto owner = State::words(reply.get());
    return owner.empty() || owner[0] == state_->root ? 0 : owner[0];
}

std::string X11WindowSource::title(WindowId window) {
    auto it = state_->known.find(window);
    return it == state_->known.end() ? std::string() : it->second.title;
}

std::optional<std::string> X11WindowSource::executable_path(std::uint32_t process_id) {
    // Under Wine, the Windows program's image name.
    if (!state_->made_listed_window(process_id)) return read_process_image_name(process_id);
    auto [it, added] = state_->images.try_emplace(process_id);
    if (added) it->second = read_process_image_name(process_id);
    return it->second;
}

std::optional<ClientCorners> X11WindowSource::client_corners(WindowId id) {
    if (!state_->connected()) return std::nullopt;
    State& s = *state_;
    auto [it, added] = s.areas.try_emplace(id);
    State::Area& area = it->second;
    area.asked = true;
    if (auto known = s.known.find(id); known != s.known.end() && known->second.noisy && area.followed) s.unfollow(area);
    if (area.followed) {
        if (!area.stale && !area.chain_stale) return area.corners;
        if (area.chain_stale && !s.follow_chain(id, area)) {
            area.corners.reset();  // a window of the chain is gone; asked again at the next pass
            return std::nullopt;
        }
        area.stale = false;  // from here on, every change brings a notification
    }
    area.corners = s.read_corners(static_cast<xcb_window_t>(id));
    return area.corners;
}

}  // namespace game_window
