#pragma once
// Who listens to which event: native listeners (any thread) and the listeners of each page (event loop only).
// Toolkit-free; the Qt shell delivers what these tables answer.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell::qt {

// Listeners that one page document may hold at a time. Ample for every page of the program (a few dozen); a page
// that never unlistens is refused past it instead of making every later delivery to it longer.
inline constexpr std::size_t kMaxPageListeners = 1024;

// Characters of an event name (an area, "://" and a topic, such as "overlay://voice-state").
inline constexpr std::size_t kMaxEventNameLength = 256;

// Why `name` cannot be an event name (it is too long), or none.
std::optional<std::string> event_name_refusal(std::string_view name);

// The answer to a listen call past kMaxPageListeners.
std::string too_many_listeners_refusal();

// The message that brings an event to a page's listeners `ids`: {kind: "event", event, listeners}. The payload
// travels beside it as its own JSON text, passed on as it is, so that one text serves every page that listens.
std::string event_header(const std::string& event, const std::vector<ListenerId>& ids);

class NativeListeners {
public:
    void add(ListenerId id, std::string event, EventHandler handler, EventSenders senders);
    void remove(ListenerId id);
    // The handlers that hear `event`; page emits reach only listeners registered for any sender.
    std::vector<EventHandler> for_event(const std::string& event, bool sent_by_page) const;

private:
    struct Entry {
        std::string event;
        EventHandler handler;
        EventSenders senders;
    };
    mutable std::mutex mutex_;
    std::map<ListenerId, Entry> entries_;
};

// The listeners that one page document registered. A new document starts with none.
class PageListeners {
public:
    // False, with nothing added, when the page holds kMaxPageListeners already.
    bool add(ListenerId id, std::string event);
    // False when the page holds no listener of that id for that event (nothing changes then).
    bool remove(ListenerId id, const std::string& event);
    std::vector<ListenerId> for_event(const std::string& event) const;
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::map<ListenerId, std::string> entries_;
};

}  // namespace shell::qt
