// The double-valued progress callback and length queries are the ones the
// device's older libcurl offers; newer headers mark them deprecated.
#define CURL_DISABLE_DEPRECATION 1

#include "acquire/update_http.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "acquire/update_curl.h"
#include "acquire/update_http_header.h"
#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_tmp_names.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

struct CurlCleanup {
    void (*pfnCleanup)(CURL*);
    void operator()(CURL* pstCurl) const {
        if (pstCurl) pfnCleanup(pstCurl);
    }
};
using UniqueCurl = std::unique_ptr<CURL, CurlCleanup>;

// The calling thread's timer slack for as long as the owner lives. The
// kernel may let a sleep overrun by the slack (50 us by default) to batch
// wake-ups; the download pauses once per received chunk, so the default
// slack alone adds a tenth to every 1 ms pause. With 1 ns the pause ends
// when it is due and is still never shorter.
class TimerSlack {
  public:
    explicit TimerSlack(unsigned long ulNs) : m_iOld(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        if (m_iOld >= 0) prctl(PR_SET_TIMERSLACK, ulNs, 0, 0, 0);
    }
    ~TimerSlack() {
        if (m_iOld > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_iOld), 0, 0, 0);
    }
    TimerSlack(const TimerSlack&) = delete;
    TimerSlack& operator=(const TimerSlack&) = delete;

  private:
    int m_iOld;
};

// libcurl's result for a transfer slower than the low-speed limit.
constexpr int32_t CURL_RESULT_STALLED = 28;
// How often a download starts again from byte 0 because the server's file
// changed under a resume; the next change fails the download.
constexpr int UPDATE_HTTP_RESTARTS = 1;

// Replaces the whole content of the status file with the record. With
// bLock the record is written under an exclusive advisory lock; when the
// lock cannot be had the record is skipped. The file is truncated only
// after the lock is held, so a reader under the lock never sees an empty
// file, and a shorter record leaves nothing of a longer one behind. A link
// planted at the file's name is neither followed nor written.
int32_t WriteStatRecord(const char* pszRecord, size_t ulLen, bool bLock) {
    UniqueFd fd(UPDATE_TmpRewrite(UPDATE_TMP_DOWNLOAD_STAT, O_SYNC, 0777));
    if (!fd) {
        UPDATE_LOG("failed to open");
        return -1;
    }
    bool bLocked = false;
    if (bLock) {
        int iRet;
        do {
            iRet = flock(fd.get(), LOCK_EX);
        } while (iRet != 0 && errno == EINTR);
        bLocked = iRet == 0;
        if (!bLocked) return 0;
    }
    bool bWritten = ftruncate(fd.get(), 0) == 0 &&
                    pwrite(fd.get(), pszRecord, ulLen, 0) == static_cast<ssize_t>(ulLen);
    if (bLocked) flock(fd.get(), LOCK_UN);
    if (!bWritten) {
        UPDATE_LOG("failed to write");
        return -1;
    }
    return 0;
}

uint64_t ToByteCount(double dValue) {
    // Negative (unknown) and non-numbers count as nothing received.
    if (!(dValue > 0)) return 0;
    if (dValue >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(dValue);
}

void SetDownloadStat(UPDATE_DOWNLOAD_S* pstDownload, uint32_t ulStat) {
    UPDATE_ProgressLock lock;
    pstDownload->ulStat = ulStat;
}

}  // namespace

int32_t UPDATE_FormatDownloadStat(uint32_t ulStat, uint32_t ulRate, char* pszOut,
                                  size_t ulOutSize) {
    int iLen = snprintf(pszOut, ulOutSize, UPDATE_DOWNLOAD_STAT_FMT, static_cast<unsigned>(ulStat),
                        static_cast<unsigned>(ulRate));
    if (iLen < 0 || static_cast<size_t>(iLen) >= ulOutSize) {
        UPDATE_LOG("Invalid param, maxLen=%d, strLen=%d.", static_cast<int>(ulOutSize), iLen);
        return -1;
    }
    return iLen;
}

uint32_t UPDATE_DownloadRateOf(double dTotal, double dNow) {
    if (!(dTotal > 0) || !(dNow > 0)) return 0;
    double dRate = dNow * 100 / dTotal;
    // More received than announced counts as complete, never above 100.
    if (!(dRate < 100)) return 100;
    return static_cast<uint32_t>(dRate);
}

bool UPDATE_ShouldResume(int32_t lCurlResult, double dAnnounced, double dReceived) {
    if (lCurlResult != CURL_RESULT_STALLED) return false;
    uint64_t ullReceived = ToByteCount(dReceived);
    if (ullReceived < 1) return false;
    // An unknown length (-1) is, as an unsigned number, never a byte count.
    if (dAnnounced < 0) return true;
    return ToByteCount(dAnnounced) != ullReceived;
}

bool UPDATE_WholeFileLongEnough(uint64_t ullLastStart, double dAnnounced) {
    if (dAnnounced < 0) return false;
    uint64_t ullAnnounced = ToByteCount(dAnnounced);
    if (ullAnnounced >= UPDATE_HTTP_MIN_FILE_LEN) return true;
    return ullLastStart + ullAnnounced >= UPDATE_HTTP_MIN_FILE_LEN;
}

size_t UPDATE_CurlWrite(char* pData, size_t ulSize, size_t ulCount, void* pFile) {
    FILE* pstFile = static_cast<FILE*>(pFile);
    // The stream was made unbuffered when it was opened (a stream's buffering
    // may only be set before its first use); the flush keeps the promise that
    // every chunk is on its way to the file when the callback returns.
    size_t ulWritten = fwrite(pData, ulSize, ulCount, pstFile);
    fflush(pstFile);
    // Gives the rest of the device a breath between chunks.
    usleep(1000);
    return ulWritten;
}

int UPDATE_CurlProgress(void* pUser, double dDlTotal, double dDlNow, double dUlTotal,
                        double dUlNow) {
    (void)pUser;
    (void)dUlTotal;
    (void)dUlNow;
    {
        UPDATE_ProgressLock lock;
        g_stDownload.ulStat = UPDATE_DOWNLOAD_RUNNING;
        g_stDownload.dTotalSize = dDlTotal;
        g_stDownload.dNowSize = dDlNow;
        g_stDownload.ulDownloadRate = UPDATE_DownloadRateOf(dDlTotal, dDlNow);
    }
    UPDATE_WriteDownloadStat();
    return 0;
}

int32_t UPDATE_WriteDownloadStat() {
    uint32_t ulStat;
    uint32_t ulRate;
    {
        UPDATE_ProgressLock lock;
        ulStat = g_stDownload.ulStat;
        ulRate = g_stDownload.ulDownloadRate;
    }
    char szRecord[UPDATE_DOWNLOAD_RECORD_SIZE];
    int32_t lLen = UPDATE_FormatDownloadStat(ulStat, ulRate, szRecord, sizeof(szRecord));
    if (lLen < 0) return -1;
    // The file and its lock are released before the report: the report reads
    // the status file under the same kind of lock.
    if (WriteStatRecord(szRecord, static_cast<size_t>(lLen), true) != 0) return -1;
    UPDATE_ReportRate(0);
    return 0;
}

int32_t UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_S* pstDownload) {
    if (!pstDownload) {
        UPDATE_LOG("Invalid param.");
        return -1;
    }
    {
        UPDATE_ProgressLock lock;
        pstDownload->dTotalSize = 0;
        pstDownload->dNowSize = 0;
        pstDownload->ulStat = UPDATE_DOWNLOAD_PREPARED;
        pstDownload->ulDownloadRate = 0;
        pstDownload->szUrl[0] = '\0';
        pstDownload->szLocalFile[0] = '\0';
    }
    char szRecord[UPDATE_DOWNLOAD_RECORD_SIZE];
    int32_t lLen =
        UPDATE_FormatDownloadStat(UPDATE_DOWNLOAD_PREPARED, 0, szRecord, sizeof(szRecord));
    if (lLen < 0) return -1;
    return WriteStatRecord(szRecord, static_cast<size_t>(lLen), false);
}

namespace {

// One download across its attempts: the output file, the answer of the
// running attempt (read through the header callback), the file as its first
// answer described it, and where the running attempt starts.
struct TransferState {
    FILE* pstFile = nullptr;
    UPDATE_HTTP_ANSWER_S stAnswer{};
    UPDATE_HTTP_FILE_S stFile{};
    uint64_t ullOffset = 0;
    bool bIfRangeSent = false;
    // The running attempt's answer was judged at its first body bytes.
    bool bJudged = false;
    // Those bytes belonged to another file and were refused.
    bool bRefused = false;
    char szIfRange[UPDATE_HTTP_IF_RANGE_SIZE] = {};
    // The one request header; the list is the caller's to own (libcurl only
    // reads it), so it lives here beside its text and needs no list call.
    curl_slist stHeaders{};
};

size_t TakeHeader(char* pData, size_t ulSize, size_t ulCount, void* pUser) {
    TransferState* pstState = static_cast<TransferState*>(pUser);
    UPDATE_HttpAnswerTakeLine(pData, ulSize * ulCount, &pstState->stAnswer);
    return ulSize * ulCount;
}

// The write callback: a resumed attempt's first bytes reach the file only
// when its answer is a part of the same file; another file's bytes are
// refused (libcurl then ends the attempt) and nothing is spliced on.
size_t WriteChecked(char* pData, size_t ulSize, size_t ulCount, void* pUser) {
    TransferState* pstState = static_cast<TransferState*>(pUser);
    if (pstState->ullOffset > 0 && !pstState->bJudged) {
        pstState->bJudged = true;
        pstState->bRefused =
            UPDATE_HttpJudgeResume(pstState->stFile, pstState->stAnswer, pstState->ullOffset,
                                   pstState->bIfRangeSent) == UPDATE_HTTP_RESUME_CHANGED;
    }
    if (pstState->bRefused) return 0;
    return UPDATE_CurlWrite(pData, ulSize, ulCount, pstState->pstFile);
}

// The options of the transfer: the URL, the callbacks with the file and the
// download state, the low-speed abort, redirects, and the allowed schemes.
void SetTransferOptions(const UPDATE_CURL_API_S* pstApi, CURL* pstCurl, const char* szUrl,
                        TransferState* pstState, UPDATE_DOWNLOAD_S* pstDownload) {
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_URL, szUrl);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_WRITEFUNCTION, WriteChecked);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_NOSIGNAL, 1L);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_LOW_SPEED_TIME, 30L);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_WRITEDATA, pstState);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_NOPROGRESS, 0L);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_PROGRESSFUNCTION, UPDATE_CurlProgress);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_PROGRESSDATA, pstDownload);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_FOLLOWLOCATION, 1L);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_MAXREDIRS, 3L);
    // The answer's headers, line by line, for the resume's checks (the
    // callback every libcurl has).
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_HEADERFUNCTION, TakeHeader);
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_HEADERDATA, pstState);
    // The URL comes from the command line and redirects from the server:
    // only http and https may be fetched, never file:// or another scheme.
#if LIBCURL_VERSION_NUM >= 0x075500
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_PROTOCOLS,
                          static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_REDIR_PROTOCOLS,
                          static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

// Sets where the next attempt starts: a range from ullOffset on, with the
// first answer's validator in If-Range when it has one; from 0, a plain
// request.
void AimNextAttempt(const UPDATE_CURL_API_S* pstApi, CURL* pstCurl, TransferState* pstState,
                    uint64_t ullOffset) {
    pstState->ullOffset = ullOffset;
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(ullOffset));
    pstState->bIfRangeSent =
        ullOffset > 0 &&
        UPDATE_HttpIfRangeLine(pstState->stFile, pstState->szIfRange, sizeof(pstState->szIfRange));
    pstState->stHeaders.data = pstState->szIfRange;
    pstState->stHeaders.next = nullptr;
    pstApi->pfnEasySetopt(pstCurl, CURLOPT_HTTPHEADER,
                          pstState->bIfRangeSent ? &pstState->stHeaders : nullptr);
}

// Empties the file for a download that starts again from byte 0.
bool StartFileAgain(FILE* pstFile) {
    if (fflush(pstFile) != 0 || ftruncate(fileno(pstFile), 0) != 0) return false;
    rewind(pstFile);
    return true;
}

// Performs the transfer, resuming after stalled attempts: the result of the
// last attempt, with where it started and the length the server announced.
CURLcode PerformWithResume(const UPDATE_CURL_API_S* pstApi, CURL* pstCurl, TransferState* pstState,
                           uint64_t* pullLastStart, double* pdAnnounced) {
    // A stalled attempt that still brought data is followed by a range
    // request from the bytes received in total; the file stays open and
    // receives the rest at its end, but only when the answer is a part of
    // the file the first answer described. When the file changed, the
    // download starts again from byte 0 once; a second change fails it.
    int iRestarts = 0;
    CURLcode eResult;
    AimNextAttempt(pstApi, pstCurl, pstState, 0);
    for (;;) {
        *pullLastStart = pstState->ullOffset;
        UPDATE_HttpAnswerReset(&pstState->stAnswer);
        pstState->bJudged = false;
        pstState->bRefused = false;
        eResult = pstApi->pfnEasyPerform(pstCurl);
        long lCode = 0;
        pstApi->pfnEasyGetinfo(pstCurl, CURLINFO_RESPONSE_CODE, &lCode);
        if (eResult != CURLE_OK || lCode != 200) {
            UPDATE_LOG("Http breakpoint transmission fails. err is %d/%d\n",
                       static_cast<int>(eResult), static_cast<int>(lCode));
        }
        *pdAnnounced = -1;
        double dReceived = 0;
        pstApi->pfnEasyGetinfo(pstCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD, pdAnnounced);
        pstApi->pfnEasyGetinfo(pstCurl, CURLINFO_SIZE_DOWNLOAD, &dReceived);
        if (pstState->ullOffset == 0) {
            UPDATE_HttpFileOf(pstState->stAnswer, &pstState->stFile);
        } else if (pstState->bRefused ||
                   UPDATE_HttpJudgeResume(pstState->stFile, pstState->stAnswer, pstState->ullOffset,
                                          pstState->bIfRangeSent) == UPDATE_HTTP_RESUME_CHANGED) {
            // The answer was another file (libcurl may also have ended a 200
            // with its own range error): nothing of it is in the file.
            if (iRestarts >= UPDATE_HTTP_RESTARTS || !StartFileAgain(pstState->pstFile)) {
                // Failed as libcurl fails a range answer it cannot resume.
                return CURLE_RANGE_ERROR;
            }
            ++iRestarts;
            UPDATE_LOG_ONLY("Http file changed on the server, download again from 0.\n");
            AimNextAttempt(pstApi, pstCurl, pstState, 0);
            continue;
        }
        uint64_t ullNext = pstState->ullOffset + ToByteCount(dReceived);
        if (!UPDATE_ShouldResume(static_cast<int32_t>(eResult), *pdAnnounced, dReceived)) break;
        AimNextAttempt(pstApi, pstCurl, pstState, ullNext);
    }
    return eResult;
}

}  // namespace

int32_t UPDATE_HttpTransfer(UPDATE_DOWNLOAD_S* pstDownload) {
    if (!pstDownload) {
        UPDATE_LOG("Invalid param.");
        return -1;
    }
    // Without the library nothing is touched: the target stays as it was,
    // like when it cannot be opened.
    const UPDATE_CURL_API_S* pstApi = UPDATE_LoadCurl();
    if (!pstApi) return -1;
    // Made afresh, never written through whatever had the name (a link
    // somebody planted there); the transfer only ever writes it.
    UniqueFd fd(UPDATE_TmpCreateAt(pstDownload->szLocalFile, 0644));
    UniqueFile file(fd ? fdopen(fd.get(), "wb") : nullptr);
    if (file) (void)fd.release();
    if (!file) {
        UPDATE_LOG("Fail to open file\n");
        return -1;
    }
    fcntl(fileno(file.get()), F_SETFD, FD_CLOEXEC);
    setvbuf(file.get(), nullptr, _IONBF, 0);

    char szUrl[256];
    PLATFORM_CopyText(szUrl, pstDownload->szUrl);
    // Outlives the handle, which points at its callbacks' data and header.
    TransferState stState;
    stState.pstFile = file.get();

    UniqueCurl curl(pstApi->pfnEasyInit(), CurlCleanup{pstApi->pfnEasyCleanup});
    if (!curl) {
        file.reset();
        UPDATE_LOG("NULL pointer");
        return -1;
    }
    SetTransferOptions(pstApi, curl.get(), szUrl, &stState, pstDownload);

    TimerSlack slack(1);

    uint64_t ullLastStart = 0;
    double dAnnounced = -1;
    CURLcode eResult = PerformWithResume(pstApi, curl.get(), &stState, &ullLastStart, &dAnnounced);

    if (eResult == CURLE_OK) {
        uint32_t ulStat = UPDATE_DOWNLOAD_RUNNING;
        if (!UPDATE_WholeFileLongEnough(ullLastStart, dAnnounced)) {
            ulStat = UPDATE_DOWNLOAD_TOO_SMALL;
            SetDownloadStat(pstDownload, ulStat);
            UPDATE_WriteDownloadStat();
            UPDATE_LOG("File too small, maybe no file on website.");
        } else {
            SetDownloadStat(pstDownload, ulStat);
        }
        curl.reset();
        file.reset();
        // The file stays in both cases; the caller judges the result.
        return static_cast<int32_t>(ulStat);
    }

    curl.reset();
    SetDownloadStat(pstDownload, UPDATE_DOWNLOAD_FAILED);
    file.reset();
    // The failed record lets the progress report see the failure before the
    // files go.
    UPDATE_WriteDownloadStat();
    (void)UPDATE_RemoveFixedNames({UPDATE_PACK_TMP_PATH, UPDATE_DOWNLOAD_STAT_PATH});
    UPDATE_LOG("Fail to call curl_easy_perform, err:%d", static_cast<int>(eResult));
    return UPDATE_HTTP_FAILED;
}

int32_t UPDATE_HttpDownload(const char* pszUrl) {
    // A package handed in at the name is taken as downloaded only when
    // nobody but root can have put or changed it; anything else there goes,
    // and the package is downloaded afresh.
    if (UPDATE_TmpTakeHandedIn(UPDATE_TMP_PACKAGE)) return 0;
    int32_t lRet = UPDATE_InitDownloadStat(&g_stDownload);
    if (lRet != 0) {
        UPDATE_LOG("failed to init download stat");
        return lRet;
    }
    UPDATE_SetDownloadTarget(pszUrl, UPDATE_PACK_TMP_PATH);
    return UPDATE_HttpTransfer(&g_stDownload);
}
