// Throughput of the payload checksum and the standard CRC-32 beside zlib's
// crc32 on the same 64 MiB buffer (the size of a large package).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "package/update_pack.h"

namespace {

constexpr size_t kBufLen = 64u << 20;

const std::vector<uint8_t>& Buffer() {
    static const std::vector<uint8_t> vBuf = [] {
        std::vector<uint8_t> v(kBufLen);
        std::mt19937 rng(12345);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return vBuf;
}

// The package is checksummed in 256 KiB reads; the benchmark feeds the same
// pieces so the per-call overhead is included.
template <typename Step>
void RunInChunks(benchmark::State& state, Step step) {
    const std::vector<uint8_t>& vBuf = Buffer();
    for (auto _ : state) {
        uint32_t ulCrc = 0;
        for (size_t ulPos = 0; ulPos < vBuf.size(); ulPos += UPDATE_PACK_BUF_LEN) {
            ulCrc = step(vBuf.data() + ulPos, UPDATE_PACK_BUF_LEN, ulCrc);
        }
        benchmark::DoNotOptimize(ulCrc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(vBuf.size()));
}

void BM_PackCrcUpdate(benchmark::State& state) {
    RunInChunks(state, [](const uint8_t* p, uint32_t n, uint32_t c) {
        return UPDATE_PackCrcUpdate(p, n, c == 0 ? 0xFFFFFFFFu : c);
    });
}

void BM_Crc32(benchmark::State& state) {
    RunInChunks(state,
                [](const uint8_t* p, uint32_t n, uint32_t c) { return UPDATE_Crc32(c, p, n); });
}

void BM_ZlibCrc32(benchmark::State& state) {
    RunInChunks(state, [](const uint8_t* p, uint32_t n, uint32_t c) {
        return static_cast<uint32_t>(crc32(c, p, n));
    });
}

}  // namespace

BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackCrcUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
