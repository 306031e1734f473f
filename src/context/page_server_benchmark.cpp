// Serving from the built-in table: the largest file alone, and every file of the table in turn.
#include <benchmark/benchmark.h>

#include "context/embedded_files.h"
#include "context/page_server.h"

namespace {

// Each benchmark uses one server over the built-in table, with a short policy and one injected
// script, so HTML pages go through the full policy and meta work.
context::PageServer make_server() {
    return context::PageServer(context::EmbeddedFiles::built_in(),
                               "default-src 'self'; style-src 'self' 'unsafe-inline'", {"window.__COMPANION__ = {};"});
}

void BM_ServeLargestFile(benchmark::State& state) {
    const auto files = context::EmbeddedFiles::built_in();
    // Starts from the first entry and keeps the one with the largest decoded size; on a tie the
    // earlier entry stays.
    const context::EmbeddedEntry* largest = &files->entries().front();
    for (const auto& entry : files->entries()) {
        if (entry.decoded_size > largest->decoded_size) largest = &entry;
    }
    const auto server = make_server();
    const std::string path(largest->path);
    state.SetLabel(path);
    for (auto _ : state) {
        auto response = server.serve(path);
        benchmark::DoNotOptimize(response.body.data());
    }
    // Throughput is counted in the entry's decoded size per iteration, not the response body,
    // which for HTML is longer by the inserted meta tag.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * largest->decoded_size);
}
BENCHMARK(BM_ServeLargestFile)->Unit(benchmark::kMillisecond);

void BM_ServeWholeTable(benchmark::State& state) {
    const auto files = context::EmbeddedFiles::built_in();
    const auto server = make_server();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& entry : files->entries()) {
            auto response = server.serve(entry.path);
            // Here the actual body sizes are summed, meta tags included, over every entry of every
            // iteration.
            bytes += static_cast<std::int64_t>(response.body.size());
            benchmark::DoNotOptimize(response.body.data());
        }
    }
    state.SetBytesProcessed(bytes);
    // Reports the table's file count next to the timing, so a per-file time can be derived.
    state.counters["files"] = static_cast<double>(files->file_count());
}
BENCHMARK(BM_ServeWholeTable)->Unit(benchmark::kMillisecond);

}  // namespace
