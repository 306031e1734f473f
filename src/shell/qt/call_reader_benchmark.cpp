// Reading a page's call, side by side: the reader before (the whole call read into the order-keeping value type,
// whose member lookup is linear) and take_call, over a typical emit, a long one (1 MiB of small records), a wide
// one (an object of 160,000 members), a deep one (256 levels, the most a call may have) and a wide command call
// (60,000 members in a command's arguments, which are read into values), and after alone the widest command call
// that is read (65,535 members in its arguments) and the refusal of one as wide as a call may be (1,048,572
// members, 12 MB).
//
//   build/src/shell/qt/shell_qt_call_reader_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <string>

#include "shell/qt/call_reader.h"

namespace {

std::string emit_of(const std::string& payload) {
    return R"({"id":12,"command":"plugin:event|emit","args":{"event":"overlay://voice-state","payload":)" + payload +
           "}}";
}

std::string typical_emit() {
    return emit_of(R"({"room":"party","speaking":["Tessa","Bram"],"muted":false,"volume":0.8})");
}

std::string long_emit() {
    std::string records;
    while (records.size() < (1u << 20)) {
        if (!records.empty()) records += ',';
        records += R"({"name":"Tessa","x":44.5,"y":55.25,"bearing":90,"tags":["a","b"]})";
    }
    return emit_of("[" + records + "]");
}

std::string members(int count, const std::string& prefix = "member") {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\":" + std::to_string(i % 10);
    return "{" + text + "}";
}

std::string wide_emit() { return emit_of(members(160000)); }

std::string deep_emit() {
    const int levels = shell::qt::kMaxCallNesting - 3;  // each with an array inside
    std::string payload;
    for (int i = 0; i < levels; ++i) payload += R"({"a":[1,2],"b":)";
    payload += "null" + std::string(levels, '}');
    return emit_of(payload);
}

std::string wide_command() { return R"({"id":3,"command":"autostart_set","args":)" + members(60000) + "}"; }

// The widest command call that is read: its arguments hold as many values as a command's arguments may.
std::string widest_command() {
    return R"({"id":3,"command":"autostart_set","args":)" + members(shell::qt::kMaxCommandArgValues - 1, "m") + "}";
}

// A command call as wide as a call may be, which is refused for its arguments.
std::string widest_refused_command() {
    return R"({"id":3,"command":"autostart_set","args":)" + members(shell::qt::kMaxCallValues - 4, "m") + "}";
}

// The reader before: the whole call into the order-keeping value type (nesting checked first, as it was).
void BM_Before(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto call = shell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
        benchmark::DoNotOptimize(call);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_After(benchmark::State& state, const std::string& text, bool refused = false) {
    const shell::qt::CallSink sink{[](const shell::Json&) { return shell::Responder([](bool, shell::Json) {}); },
                                   [](const std::string&) {}};
    for (auto _ : state) {
        auto call = shell::qt::take_call(text, "main", sink);
        if (call.has_value() == refused) state.SkipWithError(refused ? "read" : "refused");
        benchmark::DoNotOptimize(call);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_Before, typical, typical_emit());
BENCHMARK_CAPTURE(BM_After, typical, typical_emit());
BENCHMARK_CAPTURE(BM_Before, long, long_emit())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_After, long, long_emit())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Before, wide, wide_emit())->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_After, wide, wide_emit())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Before, deep, deep_emit())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_After, deep, deep_emit())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Before, wide_command, wide_command())->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_After, wide_command, wide_command())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_After, widest_command, widest_command())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_After, widest_refused_command, widest_refused_command(), true)->Unit(benchmark::kMillisecond);

}  // namespace
