// "game://state" payloads as the shell's listener reads them: read strictly or refused with a text. A state read
// is written back to the watcher's exact text, which reads to the same state, and the parsed-value reader agrees
// with the text reader.
#include "fuzz_support.h"
#include "game_window/game_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto state = game_window::parse_game_state(text);
    if (!state) {
        FUZZ_REQUIRE(!state.error().empty());
    } else {
        const std::string written = game_window::write_game_state(*state);
        auto reread = game_window::parse_game_state(written);
        FUZZ_REQUIRE(reread && *reread == *state);
        auto from_value = game_window::game_state_from_json(game_window::game_state_json(*state));
        FUZZ_REQUIRE(from_value && *from_value == *state);
    }

    // The value reader on whatever JSON the text is: a text reader's success implies the value reader's.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        auto from_value = game_window::game_state_from_json(value);
        if (state) FUZZ_REQUIRE(from_value && *from_value == *state);
        if (!from_value) FUZZ_REQUIRE(!from_value.error().empty());
    }
    return 0;
}
