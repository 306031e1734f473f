/*
 * Decides which listeners hear an event and builds the texts sent with it. NativeListeners keeps
 * handlers in a table guarded by a mutex, so any thread may use it. PageListeners keeps one page's
 * listener ids without a lock. for_event on each table picks the handlers or ids for one event
 * name, and event_header wraps that event name and those ids into the JSON header of a page
 * message.
 */
#include "shell/qt/event_hub.h"

namespace shell::qt {

std::optional<std::string> event_name_refusal(std::string_view name) {
    std::size_t characters = 0;
    // Only bytes of the form 10xxxxxx continue a UTF-8 character, so each other byte starts one; a
    // two-byte character counts once.
    for (const char c : name)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    // A name of exactly kMaxEventNameLength characters is still accepted. The whole name is
    // counted, so the refusal reports the true length, such as 8388608 for 8 MiB of ASCII.
    if (characters <= kMaxEventNameLength) return std::nullopt;
    return "invalid value: an event name of " + std::to_string(characters) + " characters, more than the " +
           std::to_string(kMaxEventNameLength) + " it may have";
}

std::string too_many_listeners_refusal() {
    return "listener refused: a page may hold at most " + std::to_string(kMaxPageListeners) + " listeners";
}

std::string event_header(const std::string& event, const std::vector<ListenerId>& ids) {
    // The replace handler substitutes invalid UTF-8 instead of throwing, so any name still gives a
    // header. A quote in the name is escaped, so the header parses back to the same name.
    return R"({"kind":"event","event":)" + Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) +
           R"(,"listeners":)" + Json(ids).dump() + "}";
}

void NativeListeners::add(ListenerId id, std::string event, EventHandler handler, EventSenders senders) {
    std::lock_guard lock(mutex_);
    // Assigning by id replaces an earlier entry with the same id, along with its event and
    // senders.
    entries_[id] = Entry{std::move(event), std::move(handler), senders};
}

void NativeListeners::remove(ListenerId id) {
    EventHandler dropped;  // destroyed outside the lock: a handler may own things that call back in
    // `dropped` was declared before this guard, and locals are destroyed in reverse order, so the
    // lock is released before the handler is destroyed.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    dropped = std::move(it->second.handler);
    entries_.erase(it);
}

std::vector<EventHandler> NativeListeners::for_event(const std::string& event, bool sent_by_page) const {
    // Copies are returned so the caller runs them after mutex_ is released; a handler that adds or
    // removes a listener would otherwise block on this same mutex.
    std::vector<EventHandler> handlers;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
        if (entry.event != event) continue;
        if (sent_by_page && entry.senders == EventSenders::NativeOnly) continue;
        handlers.push_back(entry.handler);
    }
    return handlers;
}

bool PageListeners::add(ListenerId id, std::string event) {
    // An id already held may be re-registered at the limit, because that replaces an entry instead
    // of adding one.
    if (entries_.size() >= kMaxPageListeners && !entries_.count(id)) return false;
    entries_[id] = std::move(event);
    return true;
}

bool PageListeners::remove(ListenerId id, const std::string& event) {
    auto it = entries_.find(id);
    // Both the id and its event must match; otherwise the entry stays.
    if (it == entries_.end() || it->second != event) return false;
    entries_.erase(it);
    return true;
}

std::vector<ListenerId> PageListeners::for_event(const std::string& event) const {
    std::vector<ListenerId> ids;
    // The map is ordered, so ids come out in ascending order, such as {5, 6}.
    for (const auto& [id, name] : entries_)
        if (name == event) ids.push_back(id);
    return ids;
}

}  // namespace shell::qt
