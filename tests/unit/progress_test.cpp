// Progress state, rate file, download blend and watch loop. Everything that
// touches the fixed "/tmp" files or the process-wide progress state runs in a
// forked child with a private /tmp (RunInPrivateDirs), so every test starts
// from the program's initial state.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

// Makes the status file a symbolic link to itself: it exists but cannot be opened.
void MakeUnopenable(const char* pszPath) {
    // symlink fails when the name already exists, so an old file has to go first. A link to itself
    // makes open fail with ELOOP for root as well, whereas taking away the permission bits would
    // not stop root from opening a file.
    unlink(pszPath);
    ASSERT_EQ(symlink(pszPath, pszPath), 0);
}

// The contents of the status file for a case; nullptr: no file.
constexpr const char* kUnopenable = "<loop>";

// Brings the status file into one of three states: absent for nullptr, present but impossible to
// open for kUnopenable, or holding the given text. The null test has to come before the
// comparison, since a std::string must not be built from a null pointer.
void PrepareStat(const char* pszRecord) {
    // Several cases run one after another in the same child, so what the previous one left,
    // possibly a link to itself, is cleared before the next is set up.
    unlink(UPDATE_DOWNLOAD_STAT_PATH);
    if (pszRecord == nullptr) return;
    if (std::string(pszRecord) == kUnopenable) {
        MakeUnopenable(UPDATE_DOWNLOAD_STAT_PATH);
        return;
    }
    WriteFile(UPDATE_DOWNLOAD_STAT_PATH, pszRecord);
}

}  // namespace

TEST(DownloadStat, ReadsRecordMissingFileAndUnopenableFile) {
    struct Case {
        const char* pszRecord;
        uint32_t ulRate;
        uint32_t ulStat;
    };
    // Caller's values before each read: rate 7, status 9.
    const Case aCases[] = {
        {"Stat:0,DownladRate:57", 57, 0},
        {"Stat:1,DownladRate:0", 0, 1},
        {"Stat:2,DownladRate:100", 100, 2},
        {"Stat:4", 0, 4},                  // unmatched rate keeps 0
        {"Stat:0,DownloadRate:57", 0, 0},  // the key is spelled DownladRate
        {"", 0, 0},                        // empty file: both keep 0
        {nullptr, 0, 4},                   // missing file counts as failed
        {kUnopenable, 7, 9},               // open fails: caller's values stay
    };
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [&] {
                                   for (const Case& c : aCases) {
                                       PrepareStat(c.pszRecord);
                                       // Set anew for every case. No parsed row expects 7 or 9, so
                                       // finding them afterwards shows that the call left both
                                       // values alone, as it must when the file exists but cannot
                                       // be opened.
                                       uint32_t ulRate = 7;
                                       uint32_t ulStat = 9;
                                       UPDATE_ReadDownloadStat(&ulRate, &ulStat);
                                       EXPECT_EQ(ulRate, c.ulRate) << c.pszRecord;
                                       EXPECT_EQ(ulStat, c.ulStat) << c.pszRecord;
                                   }
                               }),
              0);
}

TEST(DownloadStat, ParsesRecordBytesWithoutTerminatorUpToTheLongestRecord) {
    struct Case {
        std::string strRecord;
        uint32_t ulRate;
        uint32_t ulStat;
    };
    // The explicit length 22 carries the bytes behind the NUL into the string; without it the
    // constructor would stop at the NUL and there would be nothing to ignore. In the long row
    // "Stat:", MAX - 6 zeros and the "1" make 5 + MAX - 6 + 1 = MAX characters, so the status is
    // still read in full and the rate behind it is cut off.
    const Case aCases[] = {
        {"Stat:0,DownladRate:57", 57, 0},
        {std::string("Stat:3\0,DownladRate:9", 22), 0, 3},  // a NUL ends the record
        // Only the first UPDATE_DOWNLOAD_STAT_MAX characters are looked at.
        {"Stat:" + std::string(UPDATE_DOWNLOAD_STAT_MAX - 6, '0') + "1,DownladRate:5", 0, 1},
        {"Stat:2,DownladRate:5" + std::string(100, 'x'), 5, 2},
        {"", 0, 0},
    };
    for (const Case& c : aCases) {
        // The bytes lie in a buffer of exactly their size, without a NUL after them.
        std::vector<char> vBytes(c.strRecord.begin(), c.strRecord.end());
        uint32_t ulRate = 7;
        uint32_t ulStat = 9;
        // Passing pointer and length is what allows the missing terminator: a parser that searched
        // for a NUL would run off the end of the buffer. For the empty record the pointer may even
        // be null, with length 0.
        UPDATE_ParseDownloadStat(std::string_view(vBytes.data(), vBytes.size()), &ulRate, &ulStat);
        EXPECT_EQ(ulRate, c.ulRate) << c.strRecord;
        EXPECT_EQ(ulStat, c.ulStat) << c.strRecord;
    }
}

TEST(DownloadBlend, AveragesRunningDownloadAndFailsOtherwise) {
    struct Case {
        const char* pszRecord;
        uint32_t ulCode;
        uint32_t ulExpected;
        bool bStatKept;  // the status file is still there afterwards
    };
    // Status 0 and 1 give half the sum of rate and code, rounded down: (80 + 99) / 2 = 89 and (57
    // + 0) / 2 = 28. The limit of 100 also guards the addition, since 4294967295 + 99 would wrap
    // to 98 in 32 bits and blend to 49 instead of 99. The other statuses here give 101, the
    // failure value, and the status file is gone afterwards.
    const Case aCases[] = {
        {"Stat:0,DownladRate:80", 0, 40, true},
        {"Stat:0,DownladRate:80", 99, 89, true},
        {"Stat:0,DownladRate:57", 0, 28, true},  // remainder dropped
        {"Stat:0,DownladRate:100", 99, 99, true},
        {"Stat:0,DownladRate:100", 100, 100, true},
        {"Stat:1,DownladRate:0", 60, 30, true},
        // A rate above 100 is taken as 100: a running download never blends to 100.
        {"Stat:0,DownladRate:999", 0, 50, true},
        {"Stat:0,DownladRate:4294967295", 99, 99, true},
        {"Stat:2,DownladRate:100", 99, 101, false},
        {"Stat:4,DownladRate:30", 0, 101, false},
        {"Stat:3,DownladRate:30", 0, 101, false},
        {nullptr, 50, 101, false},
        {kUnopenable, 50, 101, false},  // status 5
    };
    EXPECT_EQ(
        RunInPrivateDirs({"/tmp"},
                         [&] {
                             for (const Case& c : aCases) {
                                 PrepareStat(c.pszRecord);
                                 // The argument is both input and output: it goes in as the
                                 // update's own percentage and comes back blended, so it needs a
                                 // copy that can be changed.
                                 uint32_t ulCode = c.ulCode;
                                 UPDATE_BlendDownloadRate(&ulCode);
                                 EXPECT_EQ(ulCode, c.ulExpected) << c.pszRecord;
                                 struct stat st;
                                 // lstat looks at the link itself. With stat the link to itself
                                 // would fail with ELOOP and look removed even if it were still
                                 // there.
                                 EXPECT_EQ(lstat(UPDATE_DOWNLOAD_STAT_PATH, &st) == 0, c.bStatKept)
                                     << c.pszRecord;
                             }
                         }),
        0);
}

TEST(ProgressState, ErrorIsStoredAloneAndNeverCleared) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   UPDATE_SetProgress(0, 40, 0);
                                   // With an error other than 0 the rest of the call is dropped:
                                   // percent stays 40 instead of 90, and done stays 0.
                                   UPDATE_SetProgress(-3, 90, 1);
                                   UPDATE_PROGRESS_VIEW_S st = UPDATE_GetProgress();
                                   EXPECT_EQ(st.lError, -3);
                                   EXPECT_EQ(st.ulPercent, 40);
                                   EXPECT_EQ(st.ulDone, 0);
                                   // An error of 0 does not wipe the stored -3, but percent and
                                   // done are taken over as usual. Since no such call brings the
                                   // state back to "no error", tests that need a clean start run
                                   // in a new child.
                                   UPDATE_SetProgress(0, 70, 1);
                                   st = UPDATE_GetProgress();
                                   EXPECT_EQ(st.lError, -3);
                                   EXPECT_EQ(st.ulPercent, 70);
                                   EXPECT_EQ(st.ulDone, 1);
                               }),
              0);
}

TEST(RateFile, HoldsTheLastReportWithoutLineEnd) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   ASSERT_EQ(UPDATE_InitProgressLock(), 0);
                                   // The mode of a new file depends on the umask inherited from
                                   // whoever started the tests; a fixed 022 makes the 0644 check
                                   // below independent of that. The change stays in the child.
                                   umask(022);
                                   UPDATE_ReportRate(40);
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "40");
                                   EXPECT_EQ(UPDATE_GetProgress().ulPercent, 40);
                                   struct stat st;
                                   ASSERT_EQ(stat(UPDATE_RATE_PATH, &st), 0);
                                   EXPECT_EQ(st.st_mode & 0777, 0644u);
                                   UPDATE_ReportRate(100);
                                   UPDATE_ReportRate(5);  // shorter text: no digit left over
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "5");
                                   // 101 reports a failure: the file shows 101 and the error
                                   // becomes -1, while the stored percent keeps the last real
                                   // report, here 5.
                                   UPDATE_ReportRate(101);
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "101");
                                   UPDATE_PROGRESS_VIEW_S stView = UPDATE_GetProgress();
                                   EXPECT_EQ(stView.lError, -1);
                                   EXPECT_EQ(stView.ulPercent, 5);
                               }),
              0);
}

TEST(RateFile, BlendsCloudDownloadOnlyWhileUrlIsSet) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   WriteFile(UPDATE_DOWNLOAD_STAT_PATH, "Stat:0,DownladRate:80");
                                   UPDATE_ReportRate(30);  // no URL: no blend
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "30");
                                   // From here on reports are mixed with the status file, whose
                                   // rate is 80: a report of 0 becomes (0 + 80) / 2 = 40, and 99
                                   // becomes 179 / 2 = 89. The stored percent is the blended value
                                   // too, so a watcher sees the same number as a reader of the
                                   // file.
                                   UPDATE_SetDownloadTarget("http://example.test/Program.bin",
                                                            "/tmp/Program.bin");
                                   UPDATE_ReportRate(0);
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "40");
                                   UPDATE_ReportRate(99);
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "89");
                                   EXPECT_EQ(UPDATE_GetProgress().ulPercent, 89);
                                   EXPECT_EQ(UPDATE_GetProgress().lError, 0);
                                   unlink(UPDATE_DOWNLOAD_STAT_PATH);
                                   // A missing status file is read as status 4, which blends to
                                   // 101, and 101 in turn stores the error -1. The 50 that was
                                   // reported appears nowhere.
                                   UPDATE_ReportRate(50);  // download gone: failure
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "101");
                                   EXPECT_EQ(UPDATE_GetProgress().lError, -1);
                               }),
              0);
}

TEST(ReportFail, StoresCodeOrMinusOneAndRate101) {
    // A code of 0 would read as "no error", so it is stored as -1; other codes, even the positive
    // 7, are kept as given. Each code gets its own child, so no error from an earlier round is
    // present.
    for (int32_t lErr : {0, -4, -2, 7}) {
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       UPDATE_ReportRate(60);
                                       UPDATE_ReportFail(lErr);
                                       EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "101");
                                       EXPECT_EQ(UPDATE_GetProgress().lError,
                                                 lErr != 0 ? lErr : -1);
                                   }),
                  0)
            << lErr;
    }
}

// A watcher must never see a failure code other than the one reported: an
// intermediate -1 would end the update run with the wrong result.
TEST(ReportFail, WatcherSeesOnlyTheReportedCode) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // Holds the code of the previous round. The state is not reset
                                   // between rounds, which works because a new error replaces an
                                   // old one; the watcher therefore waits for a change from lPrev
                                   // and not from 0.
                                   int32_t lPrev = 0;
                                   int iWrong = 0;
                                   // Starting at -2 keeps -1 out of the valid codes, so a -1 seen
                                   // by the watcher can only be the intermediate value this test
                                   // looks for. The 298 rounds, down to -299, give a short-lived
                                   // wrong value many chances to be caught.
                                   for (int32_t lErr = -2; lErr > -300; lErr--) {
                                       std::atomic<bool> bStarted{false};
                                       int32_t lSeen = 0;
                                       std::thread watcher([&] {
                                           bStarted = true;
                                           do {
                                               lSeen = UPDATE_GetProgress().lError;
                                           } while (lSeen == lPrev);
                                       });
                                       // Waits until the watcher thread is running. Otherwise the
                                       // report could be complete before the first poll, and the
                                       // watcher would see the final code without having had a
                                       // chance to notice anything in between.
                                       while (!bStarted) {
                                       }
                                       UPDATE_ReportFail(lErr);
                                       // lSeen and lPrev are plain integers shared with the
                                       // thread. The join makes it legal to read the one and
                                       // change the other here.
                                       watcher.join();
                                       if (lSeen != lErr) iWrong++;
                                       lPrev = lErr;
                                   }
                                   EXPECT_EQ(iWrong, 0);
                               }),
              0);
}

TEST(WatchStep, EndsOnErrorDoneOrFullPercent) {
    struct Case {
        UPDATE_PROGRESS_VIEW_S stSeen;
        UPDATE_WATCH_E eExpected;
    };
    // Any one condition is enough: an error at 50 percent, done at 0 percent, or 100 percent
    // without done. The step gives the same END for success and failure, so the error code has to
    // be looked at separately.
    const Case aCases[] = {
        {{-4, 50, 0}, UPDATE_WATCH_END},  {{-1, 100, 0}, UPDATE_WATCH_END},
        {{0, 0, 1}, UPDATE_WATCH_END},    {{0, 100, 0}, UPDATE_WATCH_END},
        {{0, 99, 0}, UPDATE_WATCH_GO_ON}, {{0, 0, 0}, UPDATE_WATCH_GO_ON},
    };
    for (const Case& c : aCases) {
        // The structure carries what earlier polls have seen, so every case starts with a zeroed
        // one.
        UPDATE_WATCH_S stWatch = {0, 0};
        EXPECT_EQ(UPDATE_WatchStep(&stWatch, c.stSeen), c.eExpected)
            << c.stSeen.lError << " " << c.stSeen.ulPercent << " " << c.stSeen.ulDone;
    }
}

// Feeds nPolls polls of percent lPercent; returns the step of the last one.
static UPDATE_WATCH_E Polls(UPDATE_WATCH_S* pstWatch, int nPolls, int32_t lPercent) {
    // Also the result for zero polls. The loop stops at the first step other than GO_ON, so a
    // stall that comes too early makes an expectation of GO_ON fail instead of being hidden by
    // later polls.
    UPDATE_WATCH_E e = UPDATE_WATCH_GO_ON;
    for (int i = 0; i < nPolls; i++) {
        e = UPDATE_WatchStep(pstWatch, {0, lPercent, 0});
        if (e != UPDATE_WATCH_GO_ON) return e;
    }
    return e;
}

TEST(WatchStep, StallsAfter601PollsWithoutNewHighest) {
    // Percent stays at 60: the first poll is progress, 600 more are tolerated.
    UPDATE_WATCH_S stWatch = {0, 0};
    // Poll 1 raises the highest value from 0 to 60, and polls 2 to 601 are the 600 without
    // progress that are allowed. The 602nd call is the 601st without progress and stalls.
    EXPECT_EQ(Polls(&stWatch, 601, 60), UPDATE_WATCH_GO_ON);
    EXPECT_EQ(Polls(&stWatch, 1, 60), UPDATE_WATCH_STALLED);

    // Nothing ever reported: 601 polls at 0.
    stWatch = {0, 0};
    // The highest value starts at 0, so a first poll of 0 is not progress and counts at once: 600
    // are allowed and the 601st stalls, one call earlier than in the run at 60.
    EXPECT_EQ(Polls(&stWatch, 600, 0), UPDATE_WATCH_GO_ON);
    EXPECT_EQ(Polls(&stWatch, 1, 0), UPDATE_WATCH_STALLED);

    // A lower report is no progress; a new highest resets the count.
    stWatch = {0, 0};
    EXPECT_EQ(Polls(&stWatch, 1, 50), UPDATE_WATCH_GO_ON);
    // The 600 polls at 20 use up the whole allowance, because 20 lies below the 50 already
    // reached. The 51 then starts the count again just in time, the next 600 use it up once more,
    // and the poll at 30 is the one too many.
    EXPECT_EQ(Polls(&stWatch, 600, 20), UPDATE_WATCH_GO_ON);
    EXPECT_EQ(Polls(&stWatch, 1, 51), UPDATE_WATCH_GO_ON);
    EXPECT_EQ(Polls(&stWatch, 600, 51), UPDATE_WATCH_GO_ON);
    EXPECT_EQ(Polls(&stWatch, 1, 30), UPDATE_WATCH_STALLED);
}

TEST(Watch, ReturnsAtOnceOnEndOrFailure) {
    struct Case {
        int32_t lErr;
        int32_t ulPct;
        int32_t ulDone;
        int32_t lExpected;
    };
    // The result is the stored error, or 0 when the watch ended by full percent or by done. All
    // four rows satisfy an end condition before the watch starts, so the call returns without
    // another thread.
    const Case aCases[] = {{0, 100, 0, 0}, {0, 0, 1, 0}, {-4, 0, 0, -4}, {-1, 0, 0, -1}};
    for (const Case& c : aCases) {
        EXPECT_EQ(
            RunInPrivateDirs({"/tmp"},
                             [&] {
                                 // The watch logs to this global stream; a temporary file lets the
                                 // test read the text back. Being set in the child, it does not
                                 // affect other tests.
                                 g_pstLogFile = tmpfile();
                                 ASSERT_NE(g_pstLogFile, nullptr);
                                 UPDATE_SetProgress(0, 60, 0);
                                 UPDATE_SetProgress(c.lErr, c.ulPct, c.ulDone);
                                 EXPECT_EQ(UPDATE_Watch(), c.lExpected);
                                 // Besides going back to the start, the repositioning is required
                                 // by C between writing to a stream and reading from it.
                                 rewind(g_pstLogFile);
                                 char szLog[512] = {};
                                 size_t ulLen = fread(szLog, 1, sizeof(szLog) - 1, g_pstLogFile);
                                 std::string log(szLog, ulLen);
                                 // The search begins at the closing bracket, so whatever the
                                 // logger puts in front of it does not matter.
                                 EXPECT_NE(log.find("]Begin to start watch!\n"), std::string::npos);
                                 std::string err = "]err:" + std::to_string(c.lExpected) + "!\n";
                                 // The error line must appear for a failure and be absent for a
                                 // success: with an expected result of 0 the text searched for is
                                 // "]err:0!", which must not be found.
                                 EXPECT_EQ(log.find(err) != std::string::npos, c.lErr != 0) << log;
                             }),
            0)
            << c.lErr << " " << c.ulPct << " " << c.ulDone;
    }
}

// The worker reports every percent while the main thread watches, as in an
// update run; a failing worker reports its code after half of the way.
TEST(Watch, SeesWorkerThreadEndOrFailure) {
    for (int32_t lFail : {0, -3}) {
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       ASSERT_EQ(UPDATE_InitProgressLock(), 0);
                                       std::thread worker([&] {
                                           for (uint32_t ulPct = 0; ulPct <= 100; ulPct++) {
                                               // The failing worker stops before it reports 50, so
                                               // the last percent stored is 49, and the failure
                                               // does not change it. That is where the 49 checked
                                               // below comes from.
                                               if (lFail != 0 && ulPct == 50) {
                                                   UPDATE_ReportFail(lFail);
                                                   return;
                                               }
                                               UPDATE_ReportRate(ulPct);
                                           }
                                       });
                                       int32_t lResult = UPDATE_Watch();
                                       // The watch may return as soon as it sees the end in the
                                       // shared state, while the worker is still inside its last
                                       // report. Joining first makes sure the rate file is
                                       // finished before it is read, and a thread object destroyed
                                       // without a join would end the process.
                                       worker.join();
                                       EXPECT_EQ(lResult, lFail);
                                       UPDATE_PROGRESS_VIEW_S st = UPDATE_GetProgress();
                                       EXPECT_EQ(st.lError, lFail);
                                       EXPECT_EQ(st.ulPercent, lFail != 0 ? 49 : 100);
                                       EXPECT_EQ(ReadFile(UPDATE_RATE_PATH),
                                                 lFail != 0 ? "101" : "100");
                                   }),
                  0)
            << lFail;
    }
}
