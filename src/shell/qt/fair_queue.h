#pragma once
// Calls waiting to be served, one queue per page, taken from the pages in turn: a page that sends thousands of
// calls at once delays another page's call by at most one call of its own. Toolkit-free, so that the rules are
// tested alone.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace shell::qt {

// Calls that one page may have waiting. Ample for every page of the program (a few at a time); past it a page's
// call is answered at once as busy.
inline constexpr std::size_t kMaxWaitingCalls = 1024;

// The answer to a call past kMaxWaitingCalls.
inline std::string busy_refusal() {
    return "busy: a page may have at most " + std::to_string(kMaxWaitingCalls) + " calls waiting";
}

template <class Item>
class FairQueue {
public:
    explicit FairQueue(std::size_t per_page = kMaxWaitingCalls) : per_page_(per_page) {}

    // Queues `item` behind the page's earlier ones; false (nothing queued) when the page has per_page waiting.
    bool push(const std::string& page, Item item) {
        auto& queue = queues_[page];
        if (queue.size() >= per_page_) return false;
        if (queue.empty()) turns_.push_back(page);
        queue.push_back(std::move(item));
        return true;
    }

    // The next item: the oldest one of the page whose turn it is; that page's next turn comes after every other
    // page with items waiting has had one.
    std::optional<std::pair<std::string, Item>> take() {
        if (turns_.empty()) return std::nullopt;
        std::string page = std::move(turns_.front());
        turns_.pop_front();
        auto found = queues_.find(page);
        std::pair<std::string, Item> next{page, std::move(found->second.front())};
        found->second.pop_front();
        if (found->second.empty()) {
            queues_.erase(found);
        } else {
            turns_.push_back(std::move(page));
        }
        return next;
    }

    // Forgets what a page has waiting (its window is gone).
    void drop(const std::string& page) {
        if (queues_.erase(page) == 0) return;
        std::erase(turns_, page);
    }

    bool empty() const { return turns_.empty(); }
    std::size_t waiting(const std::string& page) const {
        auto found = queues_.find(page);
        return found == queues_.end() ? 0 : found->second.size();
    }

private:
    std::size_t per_page_;
    std::map<std::string, std::deque<Item>> queues_;  // only pages with items waiting
    std::deque<std::string> turns_;                   // those pages, in the order of their turns
};

}  // namespace shell::qt
