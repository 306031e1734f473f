// Verifying a 50 MB installer (pre-hashed signature) against the cost of just reading it from disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <cstring>
#include <random>

#include "update_manager/minisign.h"
#include "update_manager/testing/update_testing.h"

namespace {

// Holds 50 MiB (52428800 bytes) of pseudo-random data on disk, along with its minisign signature
// made with the test key.
struct Installer {
    update_testing::TempDir dir;
    std::filesystem::path path;
    std::string bytes;
    std::string signature;

    Installer() {
        bytes.resize(50u << 20);
        // A fixed seed means every run benchmarks the same bytes; the size is a multiple of 8, so
        // the loop fills every byte.
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        path = dir.path() / "installer.zip";
        update_testing::write_file(path, bytes);
        // sign() defaults to a prehashed signature, which is the case BM_VerifyPrehashedInstaller
        // measures.
        signature = update_testing::sign(bytes, update_testing::test_key());
    }
};

Installer& installer() {
    // Built once, on first use, before either timed loop starts, so writing and signing are kept
    // out of the timings.
    static Installer i;
    return i;
}

void BM_ReadInstaller(benchmark::State& state) {
    auto& in = installer();
    for (auto _ : state) {
        auto bytes = update_testing::read_file(in.path);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Reported as bytes processed, so the two benchmarks can be compared as throughput.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.bytes.size()));
}
BENCHMARK(BM_ReadInstaller)->Unit(benchmark::kMillisecond);

void BM_VerifyPrehashedInstaller(benchmark::State& state) {
    auto& in = installer();
    const auto& key = update_testing::test_key().public_key_base64;
    for (auto _ : state) {
        auto st = update_manager::verify_signature(in.bytes, in.signature, key);
        // A failed verification marks the run as an error instead of timing a failure path.
        if (!st) state.SkipWithError(st.error().c_str());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.bytes.size()));
}
BENCHMARK(BM_VerifyPrehashedInstaller)->Unit(benchmark::kMillisecond);

}  // namespace
