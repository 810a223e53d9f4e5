// Throughput of the payload checksum (both its forms and the one the tool
// picks on this machine) and of the standard CRC-32 beside zlib's crc32 on
// the same 64 MiB buffer (the size of a large package); then each form's
// speed as a ratio to zlib's, timed in turn and taken as a median.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "package/update_crc.h"
#include "package/update_pack.h"

namespace {

constexpr size_t kBufLen = 64u << 20;
constexpr int kRounds = 15;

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

void BM_PackCrcTable(benchmark::State& state) {
    RunInChunks(state, [](const uint8_t* p, uint32_t n, uint32_t c) {
        return UPDATE_PackCrcTable(p, n, c == 0 ? 0xFFFFFFFFu : c);
    });
}

void BM_PackCrcFolding(benchmark::State& state) {
    UPDATE_PACK_CRC_FN pfnFold = UPDATE_PackCrcFolding();
    if (!pfnFold) {
        state.SkipWithError("no carry-less multiplication on this machine");
        return;
    }
    RunInChunks(state, [pfnFold](const uint8_t* p, uint32_t n, uint32_t c) {
        return pfnFold(p, n, c == 0 ? 0xFFFFFFFFu : c);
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

// CPU seconds of one pass of step over the whole buffer.
template <typename Step>
double TimePass(Step step) {
    const std::vector<uint8_t>& vBuf = Buffer();
    timespec stStart, stEnd;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stStart);
    uint32_t ulCrc = 0xFFFFFFFFu;
    for (size_t ulPos = 0; ulPos < vBuf.size(); ulPos += UPDATE_PACK_BUF_LEN) {
        ulCrc = step(vBuf.data() + ulPos, UPDATE_PACK_BUF_LEN, ulCrc);
    }
    benchmark::DoNotOptimize(ulCrc);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stEnd);
    return static_cast<double>(stEnd.tv_sec - stStart.tv_sec) +
           static_cast<double>(stEnd.tv_nsec - stStart.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each form against zlib in rounds, a pass of each in turn: on a busy
// machine both sides of a ratio see the same load.
void PrintRatios() {
    using Form = std::pair<const char*, UPDATE_PACK_CRC_FN>;
    std::vector<Form> vForms = {{"payload checksum as picked", UPDATE_PackCrcUpdate},
                                {"table form", UPDATE_PackCrcTable}};
    if (UPDATE_PackCrcFolding())
        vForms.insert(vForms.begin() + 1, {"folding form", UPDATE_PackCrcFolding()});
    auto Zlib = [](const uint8_t* p, uint32_t n, uint32_t c) {
        return static_cast<uint32_t>(crc32(c, p, n));
    };
    std::vector<std::vector<double>> vRatios(vForms.size());
    for (int iRound = 0; iRound < kRounds; ++iRound) {
        for (size_t i = 0; i < vForms.size(); ++i) {
            double dZlib = TimePass(Zlib);
            vRatios[i].push_back(dZlib / TimePass(vForms[i].second));
        }
    }
    printf(
        "speed against zlib's crc32 on the same 64 MiB, 256 KiB per call (CPU time, "
        "median of %d rounds in turn):\n",
        kRounds);
    for (size_t i = 0; i < vForms.size(); ++i) {
        printf("  %-28s %.2fx\n", vForms[i].first, Median(vRatios[i]));
    }
    if (!UPDATE_PackCrcFolding()) printf("  (no carry-less multiplication: no folding form)\n");
}

}  // namespace

BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackCrcUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackCrcFolding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackCrcTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
