// Progress of an update run: the state shared by the main thread and the
// update worker, the rate file polled by the device's management software,
// the blend of a running HTTP download into the percentage, and the watch
// loop in which the main thread waits for the worker.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "entry/update_tmp_names.h"

// The one record of the download status file (the key is spelled this way
// on purpose: the device's readers expect it).
constexpr const char* UPDATE_DOWNLOAD_STAT_FMT = "Stat:%u,DownladRate:%u";

// Rate file value meaning "the update failed".
constexpr uint32_t UPDATE_RATE_FAILED = 101;
// Polls without a new highest percent that the watch loop tolerates.
constexpr int32_t UPDATE_WATCH_MAX_IDLE = 600;

struct UPDATE_PROGRESS_S {
    int32_t lError;           // 0, or the failure code; never reset to 0 during a run
    int32_t ulPercent;        // last reported percent, 0 to 100
    int32_t ulDone;           // 1: ended well without reaching 100 (check-only run)
    pthread_mutex_t stMutex;  // guards the three values and the download numbers
};

// Statically initialised, so the lock is usable before UPDATE_InitProgressLock
// (the single-image path reports progress without a worker).
extern UPDATE_PROGRESS_S g_stProgress;

// Download status codes, as written to the status file.
enum UPDATE_DOWNLOAD_STAT_E : uint32_t {
    UPDATE_DOWNLOAD_RUNNING = 0,    // transfer under way, or finished well
    UPDATE_DOWNLOAD_PREPARED = 1,   // prepared, the transfer not yet reporting
    UPDATE_DOWNLOAD_TOO_SMALL = 2,  // finished, but the file is too small
    UPDATE_DOWNLOAD_FAILED = 4,     // transfer failed (also: status file missing)
    UPDATE_DOWNLOAD_UNREAD = 5,     // reader only: the status file could not be opened
};

// State of the HTTP download, filled by the download code. The four numbers
// are written under g_stProgress.stMutex (UPDATE_ProgressLock); szUrl and
// szLocalFile through UPDATE_SetDownloadTarget.
struct UPDATE_DOWNLOAD_S {
    double dTotalSize;        // bytes announced for the current attempt; 0 while unknown
    double dNowSize;          // bytes received in the current attempt
    uint32_t ulDownloadRate;  // percent of the current attempt received, 0..100
    uint32_t ulStat;          // UPDATE_DOWNLOAD_STAT_E
    char szUrl[256];          // URL to fetch; empty while no cloud download was set up
    char szLocalFile[128];    // local target file
};
static_assert(sizeof(UPDATE_DOWNLOAD_S::szUrl) == 256, "URL buffer holds 255 characters");
static_assert(sizeof(UPDATE_DOWNLOAD_S::szLocalFile) == 128, "file buffer holds 127 characters");

extern UPDATE_DOWNLOAD_S g_stDownload;

// Holds g_stProgress.stMutex for its scope. Never hold it while writing a
// file or sleeping.
class UPDATE_ProgressLock {
  public:
    UPDATE_ProgressLock() { pthread_mutex_lock(&g_stProgress.stMutex); }
    ~UPDATE_ProgressLock() { pthread_mutex_unlock(&g_stProgress.stMutex); }
    UPDATE_ProgressLock(const UPDATE_ProgressLock&) = delete;
    UPDATE_ProgressLock& operator=(const UPDATE_ProgressLock&) = delete;
};

// The three progress values, as read together under the lock.
struct UPDATE_PROGRESS_VIEW_S {
    int32_t lError;
    int32_t ulPercent;
    int32_t ulDone;
};

// 0, or the nonzero error of the mutex initialisation. Called before the
// worker thread starts.
[[nodiscard]] int UPDATE_InitProgressLock();

// Under the lock: a nonzero lErr is stored in lError and nothing else
// changes; otherwise ulPct and ulDone are stored and lError stays.
void UPDATE_SetProgress(int32_t lErr, int32_t ulPct, int32_t ulDone);

UPDATE_PROGRESS_VIEW_S UPDATE_GetProgress();

// Copies the cloud download's URL and target file into g_stDownload under
// the lock; an empty URL turns the download blend off.
void UPDATE_SetDownloadTarget(const char* pszUrl, const char* pszLocalFile);

// Reports a percent (0 to 100) or UPDATE_RATE_FAILED: blends a set-up cloud
// download into it, rewrites the rate file and updates the progress state.
void UPDATE_ReportRate(uint32_t ulCode);

// Reports the failure of the update: the rate file holds 101 and lError
// becomes lErr, or -1 when lErr is 0, in one step.
void UPDATE_ReportFail(int32_t lErr);

// Longest status record read; the record itself is far shorter.
constexpr size_t UPDATE_DOWNLOAD_STAT_MAX = 63;

// Parses one status record (at most UPDATE_DOWNLOAD_STAT_MAX characters are
// looked at, up to a NUL): the status and the rate, each 0 where the record
// does not match.
void UPDATE_ParseDownloadStat(std::string_view svRecord, uint32_t* pulRate, uint32_t* pulStat);

// Reads the download status file. A missing file gives status 4 and rate 0;
// a file that cannot be opened leaves both values as the caller set them.
void UPDATE_ReadDownloadStat(uint32_t* pulRate, uint32_t* pulStat);

// Merges the download progress into *pulCode: (code + rate) / 2 while the
// download is prepared or running; 101 (and the status file removed) when
// it failed, was too small, or its status cannot be read.
void UPDATE_BlendDownloadRate(uint32_t* pulCode);

// Counters of the watch loop.
struct UPDATE_WATCH_S {
    int32_t lHighest;    // highest percent seen
    int32_t lIdlePolls;  // polls since the last new highest percent
};

enum UPDATE_WATCH_E {
    UPDATE_WATCH_GO_ON,    // sleep and poll again
    UPDATE_WATCH_END,      // the update ended: result is the lError seen (0 when it ended well)
    UPDATE_WATCH_STALLED,  // sleep once more, then the result is UPDATE_ERR_STALL
};

// The decision of one poll of the watch loop on the values seen.
UPDATE_WATCH_E UPDATE_WatchStep(UPDATE_WATCH_S* pstWatch, const UPDATE_PROGRESS_VIEW_S& stSeen);

// Main thread: polls the progress once a second until the worker ends.
// 0 when the update ended well, the failure code, or UPDATE_ERR_STALL (-5)
// on a stall.
int32_t UPDATE_Watch();
