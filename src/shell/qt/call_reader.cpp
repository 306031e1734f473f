#include "shell/qt/call_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/short_text.h"

namespace shell::qt {

namespace {

using PlainJson = nlohmann::json;

const std::string kEmit = "plugin:event|emit";

// One pass over a call's text: checks it as JSON the way the value reader does, counts its values, skips (unread)
// what is nested too deep, notes where the members the shell needs are, and rewrites lone surrogate escapes.
// Recursion follows the nesting only up to kMaxCallNesting levels; deeper containers are skipped by counting
// brackets.
class Scanner {
public:
    Scanner(std::string& text, CallScan& out) : s_(text), out_(out) {}

    void run() {
        skip_blanks();
        if (!value(1, Role::Call)) return;
        skip_blanks();
        if (i_ != s_.size()) fail("text after the call");
    }

private:
    enum class Role { Call, Args, Other };

    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    unsigned char byte(std::size_t at) const { return at < s_.size() ? static_cast<unsigned char>(s_[at]) : 0; }
    static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

    bool fail(const char* what) {
        if (i_ >= s_.size()) what = "the text ends inside the call";
        if (out_.error.empty())
            out_.error = std::string(what) + " (byte " + std::to_string(i_) + " of " + std::to_string(s_.size()) + ")";
        return false;
    }

    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }

    bool value(int depth, Role role) {
        if (role == Role::Args) {  // a repeated "args" member replaces the one before
            out_.args_is_object = false;
            out_.event.reset();
            out_.payload.reset();
            out_.payload_length = 0;
        }
        if (i_ >= s_.size()) return fail("the text ends inside the call");
        ++out_.values;
        switch (s_[i_]) {
            case '{':
                return object(depth, role);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                if (s_[i_] == '-' || digit(byte(i_))) return number();
                return fail("a value was expected");
        }
    }

    bool object(int depth, Role role) {
        if (depth > kMaxCallNesting) return skip_deep();
        if (role == Role::Call) out_.call_is_object = true;
        if (role == Role::Args) out_.args_is_object = true;
        ++i_;
        skip_blanks();
        if (at('}')) {
            ++i_;
            return true;
        }
        for (;;) {
            if (!at('"')) return fail("a member name was expected");
            const std::size_t name_begin = i_;
            if (!string()) return false;
            const std::string name = role == Role::Other ? std::string() : member_name(name_begin, i_);
            skip_blanks();
            if (!at(':')) return fail("':' was expected");
            ++i_;
            skip_blanks();
            const std::size_t value_begin = i_;
            const std::size_t values_before = out_.values;
            const std::size_t saved_before = saved_units_;
            if (!value(depth + 1, role == Role::Call && name == "args" ? Role::Args : Role::Other)) return false;
            const TextSpan span{value_begin, i_ - value_begin};
            if (role == Role::Call) {
                if (name == "id") out_.id = span;
                if (name == "command") out_.command = span;
                if (name == "args") {
                    out_.args = span;
                    out_.args_values = out_.values - values_before;
                }
                if (name == "bytes") out_.bytes = span;
            } else if (role == Role::Args) {
                if (name == "event") out_.event = span;
                if (name == "payload") {
                    out_.payload = span;
                    out_.payload_length = span.size - (saved_units_ - saved_before);
                }
            }
            skip_blanks();
            if (at(',')) {
                ++i_;
                skip_blanks();
                continue;
            }
            if (at('}')) {
                ++i_;
                return true;
            }
            return fail("',' or '}' was expected");
        }
    }

    bool array(int depth) {
        if (depth > kMaxCallNesting) return skip_deep();
        ++i_;
        skip_blanks();
        if (at(']')) {
            ++i_;
            return true;
        }
        for (;;) {
            if (!value(depth + 1, Role::Other)) return false;
            skip_blanks();
            if (at(',')) {
                ++i_;
                skip_blanks();
                continue;
            }
            if (at(']')) {
                ++i_;
                return true;
            }
            return fail("',' or ']' was expected");
        }
    }

    // The name of a member of the call or of its arguments, as the value reader reads it. Only short names can be
    // one of those the shell looks for; longer ones are not decoded.
    std::string member_name(std::size_t begin, std::size_t end) const {
        const std::string_view quoted(s_.data() + begin, end - begin);
        if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
        if (quoted.size() > 64) return {};
        const PlainJson name = PlainJson::parse(quoted, nullptr, /*allow_exceptions=*/false);
        return name.is_string() ? name.get<std::string>() : std::string();
    }

    // A container nested deeper than the bound, skipped without reading it: brackets counted, strings stepped over.
    bool skip_deep() {
        out_.too_deep = true;
        std::size_t open = 0;
        bool in_string = false;
        for (; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (in_string) {
                if (c == '\\') {
                    ++i_;
                } else if (c == '"') {
                    in_string = false;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                ++open;
            } else if ((c == ']' || c == '}') && --open == 0) {
                ++i_;
                return true;
            }
        }
        return fail("the text ends inside the call");
    }

    bool string() {
        ++i_;  // the opening quote
        for (;;) {
            if (i_ >= s_.size()) return fail("a string is not closed");
            const unsigned char c = byte(i_);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                if (!escape()) return false;
            } else if (c < 0x20) {
                return fail("a control character inside a string");
            } else if (c < 0x80) {
                ++i_;
            } else if (!utf8_sequence()) {
                return false;
            }
        }
    }

    bool escape() {
        switch (byte(i_ + 1)) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                i_ += 2;
                return true;
            case 'u':
                break;
            default:
                return fail("an invalid escape in a string");
        }
        const long unit = hex4(i_ + 2);
        if (unit < 0) return fail("an invalid \\u escape in a string");
        if (unit >= 0xD800 && unit <= 0xDBFF && byte(i_ + 6) == '\\' && byte(i_ + 7) == 'u') {
            const long low = hex4(i_ + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {  // a surrogate pair: one character
                i_ += 12;
                return true;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) s_.replace(i_ + 2, 4, "FFFD");  // a lone surrogate: U+FFFD
        i_ += 6;
        return true;
    }

    long hex4(std::size_t at) const {
        long unit = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char c = byte(at + k);
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) return -1;
            unit = unit * 16 + v;
        }
        return unit;
    }

    // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them (no overlong forms, no surrogates).
    bool utf8_sequence() {
        const unsigned char c = byte(i_);
        auto in = [this](std::size_t at, unsigned char low, unsigned char high) {
            const unsigned char b = byte(at);
            return b >= low && b <= high;
        };
        std::size_t length = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
            if (in(i_ + 1, low, high)) length = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
            if (in(i_ + 1, low, high)) length = 4;
        }
        if (length == 0) return fail("a string is not valid UTF-8");
        for (std::size_t k = length == 2 ? 1 : 2; k < length; ++k)
            if (!in(i_ + k, 0x80, 0xBF)) return fail("a string is not valid UTF-8");
        saved_units_ += length == 4 ? 2 : length - 1;  // one UTF-16 unit, or a pair for four bytes
        i_ += length;
        return true;
    }

    // A number as the value reader reads it: its grammar, and a value within the range of a double (the value
    // reader refuses one beyond it, so a call holding one is refused here too, wherever it stands).
    bool number() {
        const std::size_t start = i_;
        if (at('-')) ++i_;
        // The power of ten of the first significant digit, before the exponent: the value lies in [10^lead, 10^(lead+1)).
        long lead = 0;
        bool significant = false;
        if (at('0')) {
            ++i_;
        } else if (digit(byte(i_))) {
            const std::size_t first = i_;
            while (digit(byte(i_))) ++i_;
            lead = static_cast<long>(std::min<std::size_t>(i_ - first, kExponentCap)) - 1;
            significant = true;
        } else {
            return fail("a number has no digits");
        }
        if (at('.')) {
            ++i_;
            if (!digit(byte(i_))) return fail("a number has no digits after its point");
            const std::size_t first = i_;
            while (digit(byte(i_))) {
                if (!significant && byte(i_) != '0') {
                    lead = -static_cast<long>(std::min<std::size_t>(i_ - first + 1, kExponentCap));
                    significant = true;
                }
                ++i_;
            }
        }
        long exponent = 0;
        if (at('e') || at('E')) {
            ++i_;
            const bool negative = at('-');
            if (at('+') || at('-')) ++i_;
            if (!digit(byte(i_))) return fail("a number has no digits in its exponent");
            while (digit(byte(i_))) {
                exponent = std::min(exponent * 10 + (byte(i_) - '0'), kExponentLimit);
                ++i_;
            }
            if (negative) exponent = -exponent;
        }
        if (!significant) return true;  // zero
        const long magnitude = lead + exponent;
        if (magnitude < 308) return true;  // below 10^308, within a double's range
        if (magnitude > 308 || !finite_as_double(start, magnitude)) {
            i_ = start;
            return fail("a number is out of the range of a double");
        }
        return true;
    }

    // Whether the number at `start`, whose first significant digit stands for 10^magnitude, is a finite double.
    // Only its first digits are read: the rest count only as "something more", which is all that rounding needs.
    [[gnu::noinline, gnu::cold]] bool finite_as_double(std::size_t start, long magnitude) const {
        std::string digits;
        bool more = false;
        for (std::size_t k = start; k < s_.size(); ++k) {
            const unsigned char c = byte(k);
            if (c == '-' || c == '.') continue;
            if (!digit(c)) break;
            if (digits.empty() && c == '0') continue;
            if (digits.size() < 800) {
                digits += static_cast<char>(c);
            } else if (c != '0') {
                more = true;
            }
        }
        if (more) digits += '1';
        // Written without a point, which strtod would read in the locale's own form.
        const long exponent = magnitude + 1 - static_cast<long>(digits.size());
        const std::string text = digits + "e" + std::to_string(exponent);
        return std::isfinite(std::strtod(text.c_str(), nullptr));
    }

    // Exponents and digit counts beyond this change nothing: the number is far outside a double's range either way.
    static constexpr std::size_t kExponentCap = 1'000'000'000;
    static constexpr long kExponentLimit = static_cast<long>(kExponentCap);

    bool literal(std::string_view word) {
        if (std::string_view(s_).substr(i_, word.size()) != word) return fail("a value was expected");
        i_ += word.size();
        return true;
    }

    std::string& s_;
    CallScan& out_;
    std::size_t i_ = 0;
    std::size_t saved_units_ = 0;  // bytes of the UTF-8 read so far beyond the UTF-16 units they stand for
};

// The plain reader builds objects as trees of sorted members (a logarithmic lookup per member); its result is
// turned into the shell's value type in one linear pass, appending members without looking them up (they are
// unique already). Recursion follows the nesting, which the scanner bounded.
Json shell_value(PlainJson&& plain) {
    switch (plain.type()) {
        case PlainJson::value_t::object: {
            Json out = Json::object();
            auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
            auto& from = plain.get_ref<PlainJson::object_t&>();
            members.reserve(from.size());
            for (auto& [name, member] : from) members.emplace_back(name, shell_value(std::move(member)));
            return out;
        }
        case PlainJson::value_t::array: {
            Json out = Json::array();
            auto& items = out.get_ref<Json::array_t&>();
            auto& from = plain.get_ref<PlainJson::array_t&>();
            items.reserve(from.size());
            for (auto& item : from) items.push_back(shell_value(std::move(item)));
            return out;
        }
        case PlainJson::value_t::string:
            return Json(std::move(plain.get_ref<std::string&>()));
        case PlainJson::value_t::boolean:
            return Json(plain.get<bool>());
        case PlainJson::value_t::number_integer:
            return Json(plain.get<std::int64_t>());
        case PlainJson::value_t::number_unsigned:
            return Json(plain.get<std::uint64_t>());
        case PlainJson::value_t::number_float:
            return Json(plain.get<double>());
        case PlainJson::value_t::discarded:
            return Json(Json::value_t::discarded);
        default:
            return Json(nullptr);
    }
}

Json read_value(std::string_view text) {
    return shell_value(PlainJson::parse(text, nullptr, /*allow_exceptions=*/false));
}

std::string_view part(const std::string& text, const TextSpan& span) {
    return std::string_view(text).substr(span.begin, span.size);
}

}  // namespace

CallScan scan_call(std::string& text) {
    CallScan scan;
    Scanner(text, scan).run();
    return scan;
}

Json read_payload(std::string_view text) {
    Json value = read_value(text);
    return value.is_discarded() ? Json(nullptr) : value;
}

namespace {

// The id of the call that `text` holds (scanned as `scan`): the leading one the page interface writes, else the
// call's (last) "id" member; null when there is none. Only a number can be an id: nothing bigger is built to find
// out.
Json id_of(const std::string& text, const CallScan& scan) {
    Json id = leading_call_id(text);
    if (id.is_number_integer()) return id;
    if (scan.call_is_object && scan.id && scan.id->size > 0) {
        const unsigned char c = static_cast<unsigned char>(text[scan.id->begin]);
        if (c == '-' || (c >= '0' && c <= '9')) id = read_value(part(text, *scan.id));
    }
    return id.is_number_integer() ? id : Json(nullptr);
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a character starts here
        if (byte >= 0xF0) ++units;            // beyond the basic plane: a surrogate pair
    }
    return units;
}

std::string too_long_refusal(std::size_t characters) {
    return "malformed call: " + std::to_string(characters) + " characters, more than the " +
           std::to_string(kMaxCallLength) + " a call may have";
}

Json call_id(std::string text) {
    Json id = leading_call_id(text);
    if (id.is_number_integer()) return id;
    const CallScan scan = scan_call(text);
    return id_of(text, scan);
}

std::string too_large_payload_refusal(std::size_t characters) {
    return "malformed call: the payload has " + std::to_string(characters) + " characters, more than the " +
           std::to_string(kMaxEmitPayloadLength) + " an emit's payload may have";
}

std::optional<PageCall> take_call(std::string text, const std::string& label, const CallSink& sink) {
    const CallScan scan = scan_call(text);
    auto starts = [&](const std::optional<TextSpan>& span, auto test) {
        return span && span->size > 0 && test(static_cast<unsigned char>(text[span->begin]));
    };
    Json id = id_of(text, scan);
    if (id.is_null()) return std::nullopt;  // not a call: nothing can be answered
    Responder respond = sink.responder(id);

    auto is_string = [](unsigned char c) { return c == '"'; };
    std::optional<std::string> command;
    if (starts(scan.command, is_string)) command = read_value(part(text, *scan.command)).get<std::string>();

    if (scan.too_deep) {
        if (command == kEmit) {
            std::string event = "?";
            if (starts(scan.event, is_string)) event = read_value(part(text, *scan.event)).get<std::string>();
            sink.log("event " + common::short_prefix(event) + " from " + label + " dropped: nested deeper than " +
                     std::to_string(kMaxCallNesting) + " levels");
        }
        respond.reject(too_deep_refusal());
        return std::nullopt;
    }
    if (!scan.error.empty()) {
        respond.reject("malformed call: " + scan.error);
        return std::nullopt;
    }
    if (scan.values > kMaxCallValues) {
        respond.reject("malformed call: " + std::to_string(scan.values) + " values, more than the " +
                       std::to_string(kMaxCallValues) + " a call may have");
        return std::nullopt;
    }
    if (!command) {
        respond.reject("malformed call: the command name must be a string");
        return std::nullopt;
    }

    if (*command != kEmit && scan.args_values > kMaxCommandArgValues) {
        respond.reject("malformed call: the arguments hold " + std::to_string(scan.args_values) +
                       " values, more than the " + std::to_string(kMaxCommandArgValues) +
                       " a command's arguments may have");
        return std::nullopt;
    }

    if (*command == kEmit && scan.payload && scan.payload_length > kMaxEmitPayloadLength) {
        respond.reject(too_large_payload_refusal(scan.payload_length));
        return std::nullopt;
    }

    PageCall call{std::move(id), std::move(*command), Json::object(), nullptr, false, std::move(respond)};
    call.bytes = scan.bytes && part(text, *scan.bytes) == "true";
    if (call.command != kEmit) {
        if (scan.args) call.args = read_value(part(text, *scan.args));
        return call;
    }
    // An emit: the event's name is read, its payload stays text. A name that is not a string is kept only as its
    // kind, which is all that its refusal says of it.
    if (scan.args && !scan.args_is_object) call.args = nullptr;
    if (scan.event) {
        const std::string_view event = part(text, *scan.event);
        call.args["event"] = event[0] == '{' ? Json::object() : event[0] == '[' ? Json::array() : read_value(event);
    }
    if (scan.payload) {
        // The payload is cut out of the call's own text, which is then handed on without another copy.
        text.resize(scan.payload->begin + scan.payload->size);
        text.erase(0, scan.payload->begin);
        call.payload = std::make_shared<const std::string>(std::move(text));
    } else {
        call.payload = std::make_shared<const std::string>("null");
    }
    return call;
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
