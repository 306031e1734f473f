// Reading a call with its nesting bounded against the plain reader it replaced, side by side: a typical event emit
// and a call of 1 MiB (a payload of many small records).
#include <benchmark/benchmark.h>

#include <string>

#include "shell/qt/call_reader.h"

namespace {

std::string typical_emit() {
    return R"({"id":12,"command":"plugin:event|emit","args":{"event":"overlay://voice-state","payload":)"
           R"({"room":"party","speaking":["Tessa","Bram"],"muted":false,"volume":0.8}}})";
}

std::string large_emit() {
    std::string records;
    while (records.size() < (1u << 20)) {
        if (!records.empty()) records += ',';
        records += R"({"name":"Tessa","x":44.5,"y":55.25,"bearing":90,"tags":["a","b"]})";
    }
    return R"({"id":13,"command":"plugin:event|emit","args":{"event":"e","payload":[)" + records + "]}}";
}

void BM_ReadCallPlain(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto call = shell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
        benchmark::DoNotOptimize(call);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadCallBounded(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto read = shell::qt::read_call(text);
        benchmark::DoNotOptimize(read.call);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_ReadCallPlain, typical, typical_emit());
BENCHMARK_CAPTURE(BM_ReadCallBounded, typical, typical_emit());
BENCHMARK_CAPTURE(BM_ReadCallPlain, large, large_emit())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadCallBounded, large, large_emit())->Unit(benchmark::kMillisecond);

}  // namespace
