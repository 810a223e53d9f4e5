// The package check of a tool with signing keys against that of a tool
// without: one read of the same 64 MiB signed package giving the payload
// checksum and the Ed25519ph hash, then the signature check, against the
// payload checksum alone (UPDATE_CountFileCrc). The package lies in a memory
// file, as a fetched package lies in the board's RAM /tmp. The repetitions of
// the two are interleaved, so that a change of load on a shared machine
// falls on both; after the runs the ratios of their median times (CPU and
// real) are printed, all taken in this run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "package/update_pack.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "platform/owners.h"

namespace {

constexpr size_t kPayloadLen = 64u << 20;

struct Package {
    UniqueFd fd;
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
};

// A signed package: 11 entries, random payload, the block written in place.
const Package& SignedPackage() {
    static Package s_stPackage = [] {
        Package st;
        st.fd = UniqueFd(memfd_create("Program.bin", 0));
        std::vector<uint8_t> vFile(UPDATE_PACK_PAYLOAD_OFFSET + kPayloadLen);
        std::mt19937 rng(12345);
        for (size_t i = UPDATE_PACK_PAYLOAD_OFFSET; i < vFile.size(); ++i) {
            vFile[i] = static_cast<uint8_t>(rng());
        }
        uint32_t ulCount = 11;
        memcpy(&vFile[UPDATE_PACK_COUNT_OFFSET], &ulCount, sizeof(ulCount));
        if (!st.fd ||
            write(st.fd.get(), vFile.data(), vFile.size()) != static_cast<ssize_t>(vFile.size())) {
            abort();
        }
        uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
        if (UPDATE_SignKeyPair(st.aucPublic, aucSecret) != 0) abort();
        UPDATE_SIGN_PASS_S stPass;
        UPDATE_SIGN_BLOCK_S stBlock{};
        memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
        UPDATE_SignKeyId(st.aucPublic, stBlock.aucKeyId);
        if (UPDATE_SignDigest(st.fd.get(), &stPass) != 0 ||
            UPDATE_SignCreate(stPass, aucSecret, stBlock.aucSignature) != 0 ||
            pwrite(st.fd.get(), &stBlock, sizeof(stBlock), UPDATE_SIGN_BLOCK_OFFSET) !=
                static_cast<ssize_t>(sizeof(stBlock))) {
            abort();
        }
        return st;
    }();
    return s_stPackage;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(UPDATE_PACK_PAYLOAD_OFFSET + kPayloadLen));
}

void BM_CrcOnly(benchmark::State& state) {
    const Package& st = SignedPackage();
    for (auto _ : state) {
        uint32_t ulCrc = 0;
        if (UPDATE_CountFileCrc(st.fd.get(), &ulCrc) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(ulCrc);
    }
    SetBytes(state);
}

void BM_CrcAndSignature(benchmark::State& state) {
    const Package& st = SignedPackage();
    for (auto _ : state) {
        UPDATE_SIGN_PASS_S stPass;
        if (UPDATE_SignDigest(st.fd.get(), &stPass) != 0 || stPass.enState != UPDATE_SIGN_PRESENT ||
            UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, st.aucPublic) != 0) {
            state.SkipWithError("signature did not verify");
        }
        benchmark::DoNotOptimize(stPass.ulCrc);
    }
    SetBytes(state);
}

// Console output as usual; keeps the median real time of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& vRuns) override {
        for (const Run& stRun : vRuns) {
            if (stRun.aggregate_name == "median") {
                m_mCpu[stRun.run_name.function_name] = stRun.GetAdjustedCPUTime();
                m_mReal[stRun.run_name.function_name] = stRun.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(vRuns);
    }
    std::map<std::string, double> m_mCpu;
    std::map<std::string, double> m_mReal;
};

}  // namespace

BENCHMARK(BM_CrcOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_CrcAndSignature)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv) {
    std::vector<char*> vArgs(argv, argv + argc);
    char szInterleave[] = "--benchmark_enable_random_interleaving=true";
    vArgs.insert(vArgs.begin() + 1, szInterleave);
    int iArgs = static_cast<int>(vArgs.size());
    benchmark::Initialize(&iArgs, vArgs.data());
    if (benchmark::ReportUnrecognizedArguments(iArgs, vArgs.data())) return 1;
    RatioReporter stReporter;
    benchmark::RunSpecifiedBenchmarks(&stReporter);
    benchmark::Shutdown();
    const char* apszWhat[] = {"CPU", "real"};
    std::map<std::string, double>* apmTimes[] = {&stReporter.m_mCpu, &stReporter.m_mReal};
    for (int i = 0; i < 2; ++i) {
        double dCrc = (*apmTimes[i])["BM_CrcOnly"];
        double dWhole = (*apmTimes[i])["BM_CrcAndSignature"];
        if (dCrc > 0 && dWhole > 0) {
            printf("whole check (checksum and signature) / checksum alone, median %s time: %.2f\n",
                   apszWhat[i], dWhole / dCrc);
        }
    }
    return 0;
}
