#include "entry/update_progress.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_records.h"
#include "entry/update_tmp_names.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "platform/text.h"

UPDATE_PROGRESS_S g_stProgress = {0, 0, 0, PTHREAD_MUTEX_INITIALIZER};
UPDATE_DOWNLOAD_S g_stDownload = {};

int UPDATE_InitProgressLock() {
    // Nobody holds the lock yet: the worker is not started. Destroying the
    // static initialisation first keeps the re-initialisation well defined.
    pthread_mutex_destroy(&g_stProgress.stMutex);
    return pthread_mutex_init(&g_stProgress.stMutex, nullptr);
}

void UPDATE_SetProgress(int32_t lErr, int32_t ulPct, int32_t ulDone) {
    UPDATE_ProgressLock lock;
    if (lErr != 0) {
        g_stProgress.lError = lErr;
        return;
    }
    g_stProgress.ulPercent = ulPct;
    g_stProgress.ulDone = ulDone;
}

UPDATE_PROGRESS_VIEW_S UPDATE_GetProgress() {
    UPDATE_ProgressLock lock;
    return {g_stProgress.lError, g_stProgress.ulPercent, g_stProgress.ulDone};
}

void UPDATE_SetDownloadTarget(const char* pszUrl, const char* pszLocalFile) {
    UPDATE_ProgressLock lock;
    PLATFORM_CopyText(g_stDownload.szUrl, pszUrl ? pszUrl : "");
    PLATFORM_CopyText(g_stDownload.szLocalFile, pszLocalFile ? pszLocalFile : "");
}

static bool HasDownloadUrl() {
    UPDATE_ProgressLock lock;
    return g_stDownload.szUrl[0] != '\0';
}

// Truncates and rewrites the rate file with the code as bare decimal text;
// a link planted at its name is neither followed nor truncated.
// Written without the progress lock: only one thread reports at a time.
static void WriteRateFile(uint32_t ulCode) {
    UniqueFd fd(UPDATE_TmpRewrite(UPDATE_TMP_RATE, 0, 0644));
    if (!fd || ftruncate(fd.get(), 0) != 0) {
        UPDATE_LOG_ONLY("failed to open %s fd %d \n", UPDATE_RATE_PATH, fd.get());
        return;
    }
    char szText[16];
    int iLen = snprintf(szText, sizeof(szText), "%u", static_cast<unsigned>(ulCode));
    if (iLen <= 0) return;
    // A failed write is not an error of the update: the state below counts.
    ssize_t lWritten = write(fd.get(), szText, static_cast<size_t>(iLen));
    (void)lWritten;
}

void UPDATE_ReportRate(uint32_t ulCode) {
    if (ulCode <= 100 && HasDownloadUrl()) UPDATE_BlendDownloadRate(&ulCode);
    WriteRateFile(ulCode);
    if (ulCode == UPDATE_RATE_FAILED) {
        UPDATE_SetProgress(-1, 0, 0);
    } else {
        UPDATE_SetProgress(0, static_cast<int32_t>(ulCode), 0);
    }
}

void UPDATE_ReportFail(int32_t lErr) {
    WriteRateFile(UPDATE_RATE_FAILED);
    // The final code is stored in one step: storing -1 first and the code
    // afterwards would let the watch loop take the -1 in between.
    UPDATE_SetProgress(lErr != 0 ? lErr : -1, 0, 0);
}

void UPDATE_ParseDownloadStat(std::string_view svRecord, uint32_t* pulRate, uint32_t* pulStat) {
    char szRecord[UPDATE_DOWNLOAD_STAT_MAX + 1];
    PLATFORM_CopyText(szRecord, svRecord);
    unsigned uRate = 0;
    unsigned uStat = 0;
    // Fields that do not match keep 0.
    sscanf(szRecord, "Stat:%u,DownladRate:%u", &uStat, &uRate);
    *pulRate = uRate;
    *pulStat = uStat;
}

void UPDATE_ReadDownloadStat(uint32_t* pulRate, uint32_t* pulStat) {
    uint32_t ulRate = 0;
    uint32_t ulStat = 0;
    UniqueFd fd(UPDATE_TmpOpenRead(UPDATE_TMP_DOWNLOAD_STAT));
    if (!fd) {
        if (errno != ENOENT) {
            UPDATE_LOG("failed to open");
            return;
        }
        ulStat = UPDATE_DOWNLOAD_FAILED;
    } else {
        // The writer replaces the record under the same exclusive lock, so a
        // record is never read half written. Without the lock the record is
        // read all the same.
        bool bLocked = flock(fd.get(), LOCK_EX) == 0;
        char szRecord[UPDATE_DOWNLOAD_STAT_MAX];
        ssize_t lRead = read(fd.get(), szRecord, sizeof(szRecord));
        if (bLocked) flock(fd.get(), LOCK_UN);
        UPDATE_ParseDownloadStat(
            std::string_view(szRecord, lRead > 0 ? static_cast<size_t>(lRead) : 0), &ulRate,
            &ulStat);
    }
    if (pulRate) *pulRate = ulRate;
    if (pulStat) *pulStat = ulStat;
}

void UPDATE_BlendDownloadRate(uint32_t* pulCode) {
    uint32_t ulRate = 0;
    uint32_t ulStat = UPDATE_DOWNLOAD_UNREAD;
    UPDATE_ReadDownloadStat(&ulRate, &ulStat);
    if (ulStat == UPDATE_DOWNLOAD_RUNNING || ulStat == UPDATE_DOWNLOAD_PREPARED) {
        // A rate above 100 (a total announced too small, or a damaged file)
        // counts as a finished download: it must never turn a download in
        // progress into a reported 100, the end of the update.
        if (ulRate > 100) ulRate = 100;
        *pulCode = (*pulCode + ulRate) / 2;
        return;
    }
    UPDATE_LOG("Download failed err is[%u]\n", static_cast<unsigned>(ulStat));
    (void)UPDATE_RemoveFixedNames({UPDATE_DOWNLOAD_STAT_PATH});
    *pulCode = UPDATE_RATE_FAILED;
}

UPDATE_WATCH_E UPDATE_WatchStep(UPDATE_WATCH_S* pstWatch, const UPDATE_PROGRESS_VIEW_S& stSeen) {
    if (stSeen.lError != 0) return UPDATE_WATCH_END;
    if (stSeen.ulDone == 1 || stSeen.ulPercent > 99) return UPDATE_WATCH_END;
    // Only a new highest percent is progress: a lower report (the download
    // blend giving way to the installation milestones) is not.
    if (stSeen.ulPercent > pstWatch->lHighest) {
        pstWatch->lHighest = stSeen.ulPercent;
        pstWatch->lIdlePolls = 0;
    } else {
        pstWatch->lIdlePolls++;
    }
    return pstWatch->lIdlePolls > UPDATE_WATCH_MAX_IDLE ? UPDATE_WATCH_STALLED : UPDATE_WATCH_GO_ON;
}

int32_t UPDATE_Watch() {
    UPDATE_LOG("Begin to start watch!\n");
    UPDATE_WATCH_S stWatch = {0, 0};
    for (;;) {
        UPDATE_PROGRESS_VIEW_S stSeen = UPDATE_GetProgress();
        UPDATE_WATCH_E eStep = UPDATE_WatchStep(&stWatch, stSeen);
        if (eStep == UPDATE_WATCH_END) {
            if (stSeen.lError != 0) UPDATE_LOG("err:%d!\n", static_cast<int>(stSeen.lError));
            return stSeen.lError;
        }
        // The loop never stops the worker; after a stall it may still run.
        sleep(1);
        if (eStep == UPDATE_WATCH_STALLED) return UPDATE_ERR_STALL;
    }
}
