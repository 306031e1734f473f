#include "shell/qt/call_reader.h"

namespace shell::qt {

CallText read_call(std::string_view text) {
    CallText result;
    // The callback parser builds nothing below a refused container and keeps its own stack, so even a text nested
    // millions of levels deep is read without recursion.
    auto bounded = [&result](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxCallNesting) {
            result.too_deep = true;
            return false;
        }
        return true;
    };
    result.call = Json::parse(text.begin(), text.end(), bounded, /*allow_exceptions=*/false);
    return result;
}

std::string too_deep_refusal() {
    return "malformed call: the arguments are nested deeper than " + std::to_string(kMaxCallNesting) + " levels";
}

Json leading_call_id(std::string_view text) {
    static constexpr std::string_view kStart = "{\"id\":";
    if (text.substr(0, kStart.size()) != kStart) return nullptr;
    const std::size_t digits_start = kStart.size();
    std::size_t end = digits_start;
    while (end < text.size() && end - digits_start < 16 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == digits_start || end >= text.size() || (text[end] != ',' && text[end] != '}')) return nullptr;
    return Json::parse(text.substr(digits_start, end - digits_start), nullptr, /*allow_exceptions=*/false);
}

}  // namespace shell::qt
