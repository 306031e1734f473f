// A page's call as the bridge answers it (see bridge_call_check.h for what is checked), from calls written out
// whole: small, so that many run each second. The calls that reach the reader's bounds, megabytes long, are built by
// bridge_call_bounds instead.
//
// The input is the calling window's label, the page's main-frame URL (what the web engine says, one line each)
// and then the message text.
#include "bridge_call_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string window(fuzz::take_line(rest));
    const std::string page_url(fuzz::take_line(rest));
    bridge_fuzz::check_call(window, page_url, rest);
    return 0;
}
