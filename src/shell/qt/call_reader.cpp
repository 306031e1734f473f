#include "shell/qt/call_reader.h"

namespace shell::qt {

namespace {

// Whether objects and arrays nest deeper than `limit` anywhere in `text` (strings skipped). One pass over the
// bytes, no recursion; a malformed text is left to the reader.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Reads only what a refusal needs from a call that is nested too deep: the call's own scalar members (its id and
// command) and the scalar members of its args object (an event's name). Builds nothing deeper, keeps no stack of
// its own beyond the reader's, and stops at the first error.
class ShallowCall {
public:
    Json call = Json::object();

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(value); }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(/*object=*/true); }
    bool start_array(std::size_t) { return open(/*object=*/false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        if (depth_ == 1) call_key_ = name;
        if (depth_ == 2) args_key_ = name;
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    bool open(bool object) {
        ++depth_;
        if (depth_ == 1) call_is_object_ = object;
        if (depth_ == 2) in_args_object_ = object && call_is_object_ && call_key_ == "args";
        if (in_args_object_ && depth_ == 2) call["args"] = Json::object();
        return true;
    }
    bool close() {
        if (depth_ == 2) in_args_object_ = false;
        --depth_;
        return true;
    }
    bool scalar(Json value) {
        if (depth_ == 1 && call_is_object_) call[call_key_] = std::move(value);
        if (depth_ == 2 && in_args_object_) call["args"][args_key_] = std::move(value);
        return true;
    }

    int depth_ = 0;
    bool call_is_object_ = false;
    bool in_args_object_ = false;
    std::string call_key_;
    std::string args_key_;
};

}  // namespace

CallText read_call(std::string_view text) {
    CallText result;
    result.too_deep = nests_deeper_than(text, kMaxCallNesting);
    if (!result.too_deep) {
        result.call = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        return result;
    }
    ShallowCall shallow;
    Json::sax_parse(text.begin(), text.end(), &shallow);
    result.call = std::move(shallow.call);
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
