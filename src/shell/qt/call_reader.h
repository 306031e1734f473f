#pragma once
// Reads one call that a page sent over its bridge: {id, command, args, bytes?} as JSON text. Toolkit-free, so that
// it can be tested and fuzzed on its own.
//
// Page data is never trusted to be small or shallow. A call is checked in one pass over its text, linear in its
// length whatever its shape and never recursive beyond kMaxCallNesting levels: its grammar, its nesting, the number
// of values it holds and its strings (valid UTF-8; a lone UTF-16 surrogate written as an escape, as a page gets by
// cutting a string inside an emoji, is read as U+FFFD, in names and payloads alike). Only then are the parts the
// shell needs built into values: the id, the command name and the arguments. An emit's payload is never built: it
// is passed on to the pages as the text the page sent, and read into a value only for native listeners of its
// event. So one call never costs more than a small multiple of its text.
//
// A call whose id can be read gets exactly one answer: take_call answers a refused text itself with
// "malformed call: " and the reason.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell::qt {

// Characters (UTF-16 code units, as a page counts them) of a call's text. Longer calls are refused unread; the
// page still gets its one answer when the text starts with its id. The web engine's transport carries and converts
// a call on the event loop before the shell sees it (about 60 ms a MiB on a loaded desktop machine; a 15 MiB call
// held the loop 0.8-1.4 s), so this keeps the longest call to a few hundred milliseconds while leaving room for
// the largest emit (kMaxEmitPayloadLength and its event's name).
inline constexpr std::size_t kMaxCallLength = 5 * 1024 * 1024;

// Containers (objects and arrays) nested in one another within one call, the call object itself counted. Ample
// for every payload of the program (the deepest nest a handful of levels).
inline constexpr int kMaxCallNesting = 256;

// Values (scalars, objects and arrays, the call itself counted) that one call may hold. Bounds what reading the
// arguments or an event's payload into values may cost; ample for every payload of the program.
inline constexpr std::size_t kMaxCallValues = 1 << 20;

// Values that a command's arguments may hold (the argument object counted). Unlike an emit's payload, which travels
// as text, a command's arguments are built into values on the event loop; every command takes a handful of short
// members, so this bound keeps the widest command call to a few milliseconds there.
inline constexpr std::size_t kMaxCommandArgValues = 1 << 16;

// Characters (as a page counts them: UTF-16 code units) of an emit's payload, written as JSON. Every page that
// listens gets the payload, and the web engine's transport carries and converts it on the event loop once for the
// call and once for each of those pages (about 40 ms a MiB each time on a desktop machine), so this keeps one emit
// to a few hundred milliseconds of the loop, in steps that let other work run between them.
inline constexpr std::size_t kMaxEmitPayloadLength = 4 * 1024 * 1024;

// What a call asks for, once its text was read and found sound.
struct PageCall {
    Json id;              // a whole number
    std::string command;
    Json args;            // the argument object; for an emit only its "event" member (the payload is below)
    std::shared_ptr<const std::string> payload;  // an emit's payload as the JSON text the page sent ("null" if none)
    bool bytes = false;   // arguments came as raw bytes
    Responder respond;
};

// Where take_call sends what it has to say about a call.
struct CallSink {
    std::function<Responder(const Json& id)> responder;  // the answer channel of the call with this id
    std::function<void(const std::string& line)> log;    // a "[bridge]" line (rate-limited by the caller)
};

// Reads the call that window `label` sent. A refused call is answered (when its id can be read) and none is
// returned; a call without a readable id is dropped, since nothing can be answered.
std::optional<PageCall> take_call(std::string text, const std::string& label, const CallSink& sink);

// The refusal of a call of `characters` characters, more than kMaxCallLength.
std::string too_long_refusal(std::size_t characters);

// The refusal of an emit whose payload has `characters` characters, more than kMaxEmitPayloadLength.
std::string too_large_payload_refusal(std::size_t characters);

// The id of the call that `text` holds, as take_call finds it (the leading one, else the call's "id" member after a
// pass over the whole text); null when it has none.
Json call_id(std::string text);

// The refusal of a call that is nested too deep.
std::string too_deep_refusal();

// The id of a call that is too long to be read, when the text starts as the page interface writes every call:
// {"id":<whole number>, ...; else null. Looks at the first few bytes only.
Json leading_call_id(std::string_view text);

// An event payload that take_call accepted, as a value (for native listeners). Members keep no particular order;
// a text that is not JSON gives null.
Json read_payload(std::string_view text);

// Characters of a text as a page counts them (UTF-16 code units), from its UTF-8.
std::size_t utf16_length(std::string_view text);

// ---- the scanner under take_call (for its tests and the benchmark) ------------------------------------------------

// A part of the call's text: [begin, begin + size).
struct TextSpan {
    std::size_t begin = 0;
    std::size_t size = 0;
};

// What one pass over a call's text found.
struct CallScan {
    std::string error;            // the first fault of the text as JSON, with where it is; empty when none
    bool too_deep = false;        // nested deeper than kMaxCallNesting (deeper parts were skipped unread)
    std::size_t values = 0;       // values read (those of skipped parts not counted)
    bool call_is_object = false;
    // Members of the call object, and of its args object, as spans of the text (the last one of a repeated name).
    std::optional<TextSpan> id, command, args, bytes;
    std::size_t args_values = 0;  // values in the (last) args member, the member itself counted
    bool args_is_object = false;
    std::optional<TextSpan> event, payload;
    std::size_t payload_length = 0;  // characters of the (last) payload as a page counts them (UTF-16 units)
};

// Checks `text` and rewrites each lone surrogate escape in it ("\uD800") as "\uFFFD", in place (same length).
CallScan scan_call(std::string& text);

}  // namespace shell::qt
