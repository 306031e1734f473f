#pragma once
// Who listens to which event: native listeners (any thread) and the listeners of each page (event loop only).
// Toolkit-free; the Qt shell delivers what these tables answer.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::qt {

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
    void add(ListenerId id, std::string event) { entries_[id] = std::move(event); }
    // False when the page holds no listener of that id for that event (nothing changes then).
    bool remove(ListenerId id, const std::string& event);
    std::vector<ListenerId> for_event(const std::string& event) const;
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::map<ListenerId, std::string> entries_;
};

}  // namespace shell::qt
