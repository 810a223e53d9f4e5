// Calls the customization, language and progress functions of the update
// library inside the simulated device, with the update log open as in an
// update run.
//
//   oemdrv loadcustom ZIP       prints UPDATE_LoadCustom(ZIP)
//   oemdrv adaptmanu SRC DST    prints UPDATE_AdaptManuInfo(SRC, DST)
//   oemdrv language             prints UPDATE_LoadLanguageCfg()
//   oemdrv rates [-url URL] REPORT...
//                               reports in order, then prints the progress
//                               state "error E percent P done D"
//   oemdrv watch [POLL:REPORT]...
//                               a worker thread makes each REPORT once the
//                               watch loop has slept POLL times (0: before
//                               it starts) while the main thread runs
//                               UPDATE_Watch; prints "watch R polls N
//                               seconds S" (N sleeps of the loop, S device
//                               seconds it took)
//
// A REPORT is a percent or 101 (UPDATE_ReportRate), "fail:CODE"
// (UPDATE_ReportFail) or "done:PCT" (UPDATE_SetProgress(0, PCT, 1), the end
// of a check-only run).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "oem/update_language.h"
#include "oem/update_oem.h"

namespace {

// Process 1 of the device records every value written to the rate file
// (through inotify, reading the file after each close). Waiting until it
// has recorded one report before making the next keeps every value in the
// record, as a poller of the device that reads after each change.
constexpr const char* kWatchLog = "/.sandbox/out/watch.log";
int g_iRateWrites = 0;

// Real time, past the device's accelerated clock: a bound for waiting.
double RealSeconds() {
    struct timespec stTs {};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &stTs);
    return static_cast<double>(stTs.tv_sec) + static_cast<double>(stTs.tv_nsec) / 1e9;
}

int RecordedRates() {
    FILE* pstFile = fopen(kWatchLog, "r");
    if (!pstFile) return 0;
    int iCount = 0;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pstFile)) {
        if (strncmp(szLine, "update_rate.log\t", 16) == 0) ++iCount;
    }
    fclose(pstFile);
    return iCount;
}

void AwaitRateRecord() {
    // A rate file that could not be written leaves nothing to record.
    struct stat stSt {};
    if (stat(UPDATE_RATE_PATH, &stSt) != 0 || !S_ISREG(stSt.st_mode)) return;
    ++g_iRateWrites;
    if (access("/.sandbox/out", F_OK) != 0) return;
    double dEnd = RealSeconds() + 10;
    while (RecordedRates() < g_iRateWrites && RealSeconds() < dEnd) {
        struct timespec stTs = {0, 1000000};
        nanosleep(&stTs, nullptr);
    }
}

bool Report(const char* pszReport) {
    char* pszEnd = nullptr;
    if (strncmp(pszReport, "fail:", 5) == 0) {
        long lCode = strtol(pszReport + 5, &pszEnd, 10);
        if (*pszEnd != '\0') return false;
        UPDATE_ReportFail(static_cast<int32_t>(lCode));
        AwaitRateRecord();
    } else if (strncmp(pszReport, "done:", 5) == 0) {
        long lPct = strtol(pszReport + 5, &pszEnd, 10);
        if (*pszEnd != '\0') return false;
        UPDATE_SetProgress(0, static_cast<int32_t>(lPct), 1);
    } else {
        unsigned long ulCode = strtoul(pszReport, &pszEnd, 10);
        if (*pszReport == '\0' || *pszEnd != '\0') return false;
        UPDATE_ReportRate(static_cast<uint32_t>(ulCode));
        AwaitRateRecord();
    }
    return true;
}

int Rates(int argc, char* argv[]) {
    int i = 2;
    if (i + 1 < argc && strcmp(argv[i], "-url") == 0) {
        UPDATE_SetDownloadTarget(argv[i + 1], "/tmp/Program.bin");
        i += 2;
    }
    for (; i < argc; ++i) {
        if (!Report(argv[i])) {
            fprintf(stderr, "oemdrv: bad report %s\n", argv[i]);
            return 2;
        }
    }
    UPDATE_PROGRESS_VIEW_S stSeen = UPDATE_GetProgress();
    printf("error %d percent %d done %d\n", static_cast<int>(stSeen.lError),
           static_cast<int>(stSeen.ulPercent), static_cast<int>(stSeen.ulDone));
    return 0;
}

// ---- the watch loop against a scripted worker -------------------------------

struct Step {
    int iPoll;
    const char* pszReport;
};

pthread_mutex_t g_stLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_stCond = PTHREAD_COND_INITIALIZER;
std::vector<Step> g_vSteps;
size_t g_ulNext = 0;  // first step the worker has not made yet
int g_iPolls = 0;     // sleeps of the watch loop so far
bool g_bWatching = false;
pthread_t g_stWatcher;

int NextPoll() {
    return g_ulNext < g_vSteps.size() ? g_vSteps[g_ulNext].iPoll : INT_MAX;
}

void* Worker(void*) {
    pthread_mutex_lock(&g_stLock);
    while (g_ulNext < g_vSteps.size()) {
        const Step& stStep = g_vSteps[g_ulNext];
        while (g_iPolls < stStep.iPoll) pthread_cond_wait(&g_stCond, &g_stLock);
        pthread_mutex_unlock(&g_stLock);
        Report(stStep.pszReport);
        pthread_mutex_lock(&g_stLock);
        ++g_ulNext;
        pthread_cond_broadcast(&g_stCond);
    }
    pthread_mutex_unlock(&g_stLock);
    return nullptr;
}

int Watch(int argc, char* argv[]) {
    for (int i = 2; i < argc; ++i) {
        char* pszEnd = nullptr;
        long lPoll = strtol(argv[i], &pszEnd, 10);
        if (pszEnd == argv[i] || *pszEnd != ':' || lPoll < 0 ||
            (!g_vSteps.empty() && lPoll < g_vSteps.back().iPoll)) {
            fprintf(stderr, "oemdrv: bad step %s\n", argv[i]);
            return 2;
        }
        g_vSteps.push_back({static_cast<int>(lPoll), pszEnd + 1});
    }
    if (UPDATE_InitProgressLock() != 0) return 2;

    pthread_t stWorker;
    if (pthread_create(&stWorker, nullptr, Worker, nullptr) != 0) return 2;
    pthread_detach(stWorker);
    pthread_mutex_lock(&g_stLock);
    while (NextPoll() <= 0) pthread_cond_wait(&g_stCond, &g_stLock);
    g_stWatcher = pthread_self();
    g_bWatching = true;
    pthread_mutex_unlock(&g_stLock);

    time_t lStart = time(nullptr);
    int32_t lResult = UPDATE_Watch();
    time_t lEnd = time(nullptr);

    pthread_mutex_lock(&g_stLock);
    g_bWatching = false;
    int iPolls = g_iPolls;
    pthread_mutex_unlock(&g_stLock);
    printf("watch %d polls %d seconds %ld\n", static_cast<int>(lResult), iPolls,
           static_cast<long>(lEnd - lStart));
    return 0;
}

}  // namespace

// The watch loop waits with sleep(). This definition takes the calls of the
// program: each sleep of the watch loop is counted as one poll, the worker
// makes the reports due after that poll, and only then the loop sleeps, for
// the device's second. The script is thus tied to polls, not to how fast
// the host runs.
extern "C" unsigned int sleep(unsigned int uSeconds) {
    pthread_mutex_lock(&g_stLock);
    if (g_bWatching && pthread_equal(pthread_self(), g_stWatcher)) {
        ++g_iPolls;
        pthread_cond_broadcast(&g_stCond);
        while (NextPoll() <= g_iPolls) pthread_cond_wait(&g_stCond, &g_stLock);
    }
    pthread_mutex_unlock(&g_stLock);
    struct timespec stTs = {static_cast<time_t>(uSeconds), 0};
    nanosleep(&stTs, nullptr);
    return 0;
}

int main(int argc, char* argv[]) {
    const char* pszCmd = argc >= 2 ? argv[1] : "";
    g_pstLogFile = fopen(UPDATE_LOG_PATH, "a");
    int iRet = 0;
    if (argc == 3 && strcmp(pszCmd, "loadcustom") == 0) {
        printf("%d\n", UPDATE_LoadCustom(argv[2]));
    } else if (argc == 4 && strcmp(pszCmd, "adaptmanu") == 0) {
        printf("%d\n", UPDATE_AdaptManuInfo(argv[2], argv[3]));
    } else if (argc == 2 && strcmp(pszCmd, "language") == 0) {
        printf("%d\n", UPDATE_LoadLanguageCfg());
    } else if (strcmp(pszCmd, "rates") == 0) {
        iRet = Rates(argc, argv);
    } else if (strcmp(pszCmd, "watch") == 0) {
        iRet = Watch(argc, argv);
    } else {
        fprintf(stderr,
                "usage: oemdrv loadcustom ZIP | adaptmanu SRC DST | language |"
                " rates [-url URL] REPORT... | watch [POLL:REPORT]...\n");
        iRet = 2;
    }
    fflush(stdout);
    if (g_pstLogFile) fclose(g_pstLogFile);
    return iRet;
}
