#pragma once
// Reads one call that a page sent over its bridge: {id, command, args, bytes?} as JSON text. Toolkit-free, so that
// it can be tested and fuzzed on its own.
//
// Page data is never trusted to be shallow: JSON nested without bound would make every later step that walks it
// (copying the arguments, handing an event to the pages and the native listeners, writing it out again) recurse
// until the stack runs out. A call is therefore read with its nesting bounded: a text whose containers nest deeper
// than kMaxCallNesting is not built into a value; only its shallow scalar members are read (the id and command,
// and an event's name), and the call is marked as too deep so that the caller refuses it. Reading is linear in the
// text and never recursive.
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell::qt {

// Containers (objects and arrays) nested in one another within one call, the call object itself counted. Ample
// for every payload of the program (the deepest nest a handful of levels).
inline constexpr int kMaxCallNesting = 256;

struct CallText {
    Json call;              // discarded when the text is not JSON
    bool too_deep = false;  // nested deeper than kMaxCallNesting: `call` holds only the shallow scalar members
};

CallText read_call(std::string_view text);

// The refusal of a call that is nested too deep.
std::string too_deep_refusal();

// The id of a call that is too long to be read, when the text starts as the page interface writes every call:
// {"id":<whole number>, ...; else null. Looks at the first few bytes only.
Json leading_call_id(std::string_view text);

}  // namespace shell::qt
