/*
 * Converts a GameState to and from JSON. Writing always produces the object form with keys
 * running, focused and rect, with rect null when absent. Reading also accepts a three-element
 * array in that order, and a rectangle given either as an object or as a four-element array of x,
 * y, width and height. The readers are templates, so the parsed nlohmann::json and the
 * ordered_json built here go through the same checks, with errors such as "invalid type: ...,
 * expected ...". parse_game_state adds a duplicate-key check during parsing, before the value is
 * converted.
 */
#include "game_window/game_state.h"

#include <limits>
#include <vector>
#include <set>

namespace game_window {
namespace {

using Json = nlohmann::json;

// Describes a value for an error message. Scalars include their JSON text, so 5 gives "integer
// `5`" and "on" gives "string \"on\"", while containers are named only by kind.
template <class J>
std::string type_of(const J& value) {
    switch (value.type()) {
        case J::value_t::null: return "null";
        case J::value_t::boolean: return "boolean `" + value.dump() + "`";
        case J::value_t::number_integer:
        case J::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case J::value_t::number_float: return "floating point `" + value.dump() + "`";
        case J::value_t::string: return "string " + value.dump();
        case J::value_t::array: return "sequence";
        case J::value_t::object: return "map";
        default: return "value";
    }
}

template <class J>
common::Error invalid_type(const J& value, const char* expected) {
    return common::error("invalid type: " + type_of(value) + ", expected " + expected);
}

common::Error invalid_length(std::size_t length, const char* expected) {
    return common::error("invalid length " + std::to_string(length) + ", expected " + expected);
}

// Accepts only JSON integers and narrows them to Int with a range check, so a float such as 1.0 is
// an invalid type even when whole. A width of -1 falls below the u32 minimum of 0, and 4294967296
// is above its maximum; both are out of range.
template <class Int, class J>
common::Result<Int> read_integer(const J& value, const char* field) {
    if (!value.is_number_integer()) {
        return invalid_type(value, std::is_signed_v<Int> ? "i32" : "u32");
    }
    // number_integer holds negative values, number_unsigned the others; compare in the wider type.
    if (value.is_number_unsigned()) {
        const auto v = value.template get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return common::error("invalid value: integer `" + value.dump() + "` out of range for `" + field + "`");
        }
        return static_cast<Int>(v);
    }
    const auto v = value.template get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return common::error("invalid value: integer `" + value.dump() + "` out of range for `" + field + "`");
    }
    return static_cast<Int>(v);
}

template <class J>
common::Result<bool> read_bool(const J& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.template get<bool>();
}

template <class J>
common::Result<GameClientRect> read_rect(const J& value) {
    static const char* const kFields[] = {"x", "y", "width", "height"};
    const J* parts[4] = {};
    // In object form all four keys must be present and any other keys are ignored; in array form
    // the position names the field.
    if (value.is_object()) {
        for (int i = 0; i < 4; ++i) {
            auto it = value.find(kFields[i]);
            if (it == value.end()) return common::error(std::string("missing field `") + kFields[i] + "`");
            parts[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() != 4) return invalid_length(value.size(), "struct GameClientRect with 4 elements");
        for (int i = 0; i < 4; ++i) parts[i] = &value[static_cast<std::size_t>(i)];
    } else {
        return invalid_type(value, "struct GameClientRect");
    }
    // Fields are checked in the order x, y, width, height, and the first bad one is the error
    // returned.
    auto x = read_integer<std::int32_t>(*parts[0], "x");
    if (!x) return common::error(x.error());
    auto y = read_integer<std::int32_t>(*parts[1], "y");
    if (!y) return common::error(y.error());
    auto width = read_integer<std::uint32_t>(*parts[2], "width");
    if (!width) return common::error(width.error());
    auto height = read_integer<std::uint32_t>(*parts[3], "height");
    if (!height) return common::error(height.error());
    return GameClientRect{*x, *y, *width, *height};
}

template <class J>
common::Result<std::optional<GameClientRect>> read_optional_rect(const J* value) {
    // A missing rect and an explicit null both mean no rectangle; any other value must be a valid
    // rectangle.
    if (!value || value->is_null()) return std::optional<GameClientRect>{};
    auto rect = read_rect(*value);
    if (!rect) return common::error(rect.error());
    return std::optional<GameClientRect>(*rect);
}

// Both kinds of JSON value: the one a text is read into, and the ordered one that the watcher emits.
template <class J>
common::Result<GameState> read_state(const J& value) {
    const J* running = nullptr;
    const J* focused = nullptr;
    const J* rect = nullptr;
    // In object form running and focused are required and rect may be left out; the array form
    // needs all three elements, though the third may be null.
    if (value.is_object()) {
        auto find = [&](const char* key) -> const J* {
            auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        running = find("running");
        focused = find("focused");
        rect = find("rect");
        if (!running) return common::error("missing field `running`");
        if (!focused) return common::error("missing field `focused`");
    } else if (value.is_array()) {
        if (value.size() != 3) return invalid_length(value.size(), "struct GameState with 3 elements");
        running = &value[0];
        focused = &value[1];
        rect = &value[2];
    } else {
        return invalid_type(value, "struct GameState");
    }
    auto is_running = read_bool(*running);
    if (!is_running) return common::error(is_running.error());
    auto is_focused = read_bool(*focused);
    if (!is_focused) return common::error(is_focused.error());
    auto client_rect = read_optional_rect(rect);
    if (!client_rect) return common::error(client_rect.error());
    return GameState{*is_running, *is_focused, *client_rect};
}

}  // namespace

nlohmann::ordered_json game_state_json(const GameState& state) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["running"] = state.running;
    value["focused"] = state.focused;
    if (state.rect) {
        value["rect"] = {{"x", state.rect->x}, {"y", state.rect->y}, {"width", state.rect->width},
                         {"height", state.rect->height}};
    } else {
        value["rect"] = nullptr;
    }
    return value;
}

// Compact text with keys in written order, such as {"running":true,"focused":false,"rect":null}.
std::string write_game_state(const GameState& state) { return game_state_json(state).dump(); }

common::Result<GameState> game_state_from_json(const nlohmann::json& value) { return read_state(value); }

common::Result<GameState> game_state_from_json(const nlohmann::ordered_json& value) { return read_state(value); }

common::Result<GameState> parse_game_state(std::string_view text) {
    // The JSON library keeps the last of two equal keys; a payload that says two things is refused instead. Only
    // the objects that are read count: the state itself and its rectangle. Skipped values may hold anything.
    struct Frame {
        bool object = false;
        // Only checked frames record their keys for the duplicate test.
        bool checked = false;
        std::set<std::string> keys;
        std::string key;        // the key whose value comes next (objects)
        std::size_t index = 0;  // the element that comes next (arrays)
    };
    // One frame per open container, innermost last, kept by the callback itself rather than taken
    // from the depth it is passed.
    std::vector<Frame> frames;
    std::optional<std::string> repeated;
    // Called after a scalar value or a closed container, so an array's index names the element
    // about to start.
    auto element_done = [&] {
        if (!frames.empty() && !frames.back().object) ++frames.back().index;
    };
    auto begin = [&](bool object) {
        Frame frame;
        frame.object = object;
        // The root is checked only if it is an object. A nested object is checked only directly
        // under the root and only where the rectangle belongs: after the key rect, or as element 2
        // of an array root. In [true,false,{...}], two values have moved the index to 2 by the
        // time the object starts.
        if (frames.empty()) {
            frame.checked = object;
        } else if (frames.size() == 1 && object) {
            const Frame& root = frames.front();
            frame.checked = root.object ? root.key == "rect" : root.index == 2;
        }
        frames.push_back(std::move(frame));
    };
    Json::parser_callback_t watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: begin(true); break;
            case Json::parse_event_t::array_start: begin(false); break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                // The closed container is itself one element of its parent, which is why
                // element_done runs after the pop.
                if (!frames.empty()) frames.pop_back();
                element_done();
                break;
            case Json::parse_event_t::key:
                if (!frames.empty()) {
                    Frame& frame = frames.back();
                    frame.key = parsed.get<std::string>();
                    // A key already seen in the same checked object is a duplicate; only the first
                    // duplicate found is reported.
                    if (frame.checked && !frame.keys.insert(frame.key).second && !repeated) repeated = frame.key;
                }
                break;
            case Json::parse_event_t::value: element_done(); break;
        }
        // Returning true keeps every value, so the callback only watches and never filters the
        // parsed result.
        return true;
    };
    Json value;
    try {
        // Comments in the text are refused, and any syntax error comes back as the library's
        // exception message.
        value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/true,
                            /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        return common::error(e.what());
    }
    // The duplicate test comes before the conversion, so {"running":true,"running":1} is refused
    // as a duplicate rather than for its type.
    if (repeated) return common::error("duplicate field `" + *repeated + "`");
    return game_state_from_json(value);
}

}  // namespace game_window
