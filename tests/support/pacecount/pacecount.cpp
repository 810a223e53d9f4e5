// Preloaded into a program to count, without changing them, the writes of
// received data into one file and the pauses the program takes:
//   PACECOUNT_FILE  the path whose fwrite calls are counted
//   PACECOUNT_OUT   where "writes N bytes B pauses P asked_ns A slept_ns S
//                   between_ns W" is written when the program ends
// A pause is one usleep call; slept_ns is the time it really took
// (CLOCK_MONOTONIC), so slept_ns - asked_ns is the sleep's overshoot;
// between_ns is the time from the end of one pause to the start of the next
// (receiving and writing one chunk). The counters cost a few instructions
// and two clock reads (without a system call) per pause.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
using UsleepFn = int (*)(useconds_t);

uint64_t g_ullWrites, g_ullBytes, g_ullPauses, g_ullAskedNs, g_ullSleptNs, g_ullBetweenNs;
uint64_t g_ullLastWake;
// The last stream looked at and whether it writes the counted file: the
// path is resolved once per stream, not per call.
FILE* g_pstLast;
bool g_bLastCounted;

uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool Counted(FILE* pstFile) {
    if (pstFile == g_pstLast) return g_bLastCounted;
    g_pstLast = pstFile;
    g_bLastCounted = false;
    const char* pszWanted = getenv("PACECOUNT_FILE");
    if (!pszWanted) return false;
    char szLink[64];
    char szPath[PATH_MAX];
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fileno(pstFile));
    ssize_t lLen = readlink(szLink, szPath, sizeof(szPath) - 1);
    if (lLen <= 0) return false;
    szPath[lLen] = '\0';
    g_bLastCounted = strcmp(szPath, pszWanted) == 0;
    return g_bLastCounted;
}

__attribute__((destructor)) void Report() {
    const char* pszOut = getenv("PACECOUNT_OUT");
    if (!pszOut) return;
    FILE* pstOut = fopen(pszOut, "w");
    if (!pstOut) return;
    const uint64_t aullValues[] = {g_ullWrites,  g_ullBytes,   g_ullPauses,
                                   g_ullAskedNs, g_ullSleptNs, g_ullBetweenNs};
    const char* const apszNames[] = {"writes",   "bytes",    "pauses",
                                     "asked_ns", "slept_ns", "between_ns"};
    for (size_t i = 0; i < sizeof(aullValues) / sizeof(aullValues[0]); ++i) {
        fprintf(pstOut, "%s%s %llu", i ? " " : "", apszNames[i],
                static_cast<unsigned long long>(aullValues[i]));
    }
    fprintf(pstOut, "\n");
    fclose(pstOut);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) size_t fwrite(const void* pData, size_t ulSize,
                                                                size_t ulCount, FILE* pstFile) {
    static FwriteFn pfnReal = reinterpret_cast<FwriteFn>(dlsym(RTLD_NEXT, "fwrite"));
    size_t ulDone = pfnReal(pData, ulSize, ulCount, pstFile);
    if (Counted(pstFile)) {
        ++g_ullWrites;
        g_ullBytes += ulDone * ulSize;
    }
    return ulDone;
}

extern "C" __attribute__((visibility("default"))) int usleep(useconds_t ulMicros) {
    static UsleepFn pfnReal = reinterpret_cast<UsleepFn>(dlsym(RTLD_NEXT, "usleep"));
    uint64_t ullStart = NowNs();
    if (g_ullLastWake) g_ullBetweenNs += ullStart - g_ullLastWake;
    int iRet = pfnReal(ulMicros);
    g_ullLastWake = NowNs();
    g_ullSleptNs += g_ullLastWake - ullStart;
    g_ullAskedNs += static_cast<uint64_t>(ulMicros) * 1000u;
    ++g_ullPauses;
    return iRet;
}
