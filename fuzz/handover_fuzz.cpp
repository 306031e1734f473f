// The message a second launch hands over: any bytes are split into a folder and arguments, all valid UTF-8. What
// is read, written again, reads back to the same folder and arguments.
#include "fuzz_support.h"
#include "os/single_instance.h"
#include "update_manager/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message = fuzz::as_text(data, size);
    const os::Handover handover = os::decode_handover(message);
    FUZZ_REQUIRE(update_manager::is_valid_utf8(handover.working_folder));
    for (const auto& argument : handover.arguments) FUZZ_REQUIRE(update_manager::is_valid_utf8(argument));

    // The same fields written again read back unchanged (they hold no "|" and are UTF-8 by now).
    const os::Handover again = os::decode_handover(os::encode_handover(handover.working_folder, handover.arguments));
    FUZZ_REQUIRE(again.working_folder == handover.working_folder);
    FUZZ_REQUIRE(again.arguments == handover.arguments);
    return 0;
}
