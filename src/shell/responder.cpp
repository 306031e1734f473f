#include <atomic>
#include <utility>

#include "shell/shell.h"

namespace shell {

// The first answer takes the sink out; later answers find it gone and are dropped.
struct Responder::State {
    std::atomic<bool> answered{false};
    Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(Json value) const {
    if (state_->answered.exchange(true)) return;
    Sink sink = std::move(state_->sink);
    if (sink) sink(true, std::move(value));
}

void Responder::reject(const std::string& text) const {
    if (state_->answered.exchange(true)) return;
    Sink sink = std::move(state_->sink);
    if (sink) sink(false, Json(text));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace shell
