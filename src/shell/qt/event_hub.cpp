#include "shell/qt/event_hub.h"

namespace shell::qt {

void NativeListeners::add(ListenerId id, std::string event, EventHandler handler, EventSenders senders) {
    std::lock_guard lock(mutex_);
    entries_[id] = Entry{std::move(event), std::move(handler), senders};
}

void NativeListeners::remove(ListenerId id) {
    EventHandler dropped;  // destroyed outside the lock: a handler may own things that call back in
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    dropped = std::move(it->second.handler);
    entries_.erase(it);
}

std::vector<EventHandler> NativeListeners::for_event(const std::string& event, bool sent_by_page) const {
    std::vector<EventHandler> handlers;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
        if (entry.event != event) continue;
        if (sent_by_page && entry.senders == EventSenders::NativeOnly) continue;
        handlers.push_back(entry.handler);
    }
    return handlers;
}

bool PageListeners::remove(ListenerId id, const std::string& event) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second != event) return false;
    entries_.erase(it);
    return true;
}

std::vector<ListenerId> PageListeners::for_event(const std::string& event) const {
    std::vector<ListenerId> ids;
    for (const auto& [id, name] : entries_)
        if (name == event) ids.push_back(id);
    return ids;
}

}  // namespace shell::qt
