// HTTP(S) download of the package for the cloud transfer type: libcurl's
// easy interface, a stalled transfer resumed from the byte where it stopped
// as long as the server still holds the file of the first answer (If-Range
// with its validator, its total compared), started again from byte 0 once
// when the file changed, and failed (result 4) when it changes again,
// a finished file under 10240 bytes rejected, and the download status file
// "/tmp/download_stat.log" rewritten at every progress call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/update_progress.h"
#include "entry/update_records.h"

// Every cloud download lands in UPDATE_PACK_TMP_PATH.
// A finished download shorter than this is taken for a missing file.
constexpr uint64_t UPDATE_HTTP_MIN_FILE_LEN = 10240;
// Size of the buffer a status record is formed in; a record of this many
// characters or more is refused.
constexpr size_t UPDATE_DOWNLOAD_RECORD_SIZE = 1000;

// Results of UPDATE_HttpTransfer besides 0 and -1 (same values as the
// status codes written to the status file).
constexpr int32_t UPDATE_HTTP_TOO_SMALL = 2;
constexpr int32_t UPDATE_HTTP_FAILED = 4;

// 0 when "/tmp/Program.bin" is in place (found or downloaded from pszUrl);
// otherwise -1, 2 (file too small) or 4 (transfer failed).
[[nodiscard]] int32_t UPDATE_HttpDownload(const char* pszUrl);

// Resets the download state (status 1, rate 0, no URL) and writes the
// status record for it. 0, or -1 on failure.
int32_t UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_S* pstDownload);

// Downloads pstDownload->szUrl into pstDownload->szLocalFile. 0 success,
// 2 file too small, 4 transfer failed or the file changed under a second
// resume (both files removed, "Fail to call curl_easy_perform, err:33" for
// the change), -1 when the transfer cannot be set up.
int32_t UPDATE_HttpTransfer(UPDATE_DOWNLOAD_S* pstDownload);

// Rewrites the status file from g_stDownload under an exclusive file lock,
// then reports percent 0 (UPDATE_ReportRate blends the download in).
// 0, or -1 when the status file cannot be opened or written.
int32_t UPDATE_WriteDownloadStat();

// libcurl write callback: pFile is the open output stream (unbuffered).
// Returns the number of items written.
size_t UPDATE_CurlWrite(char* pData, size_t ulSize, size_t ulCount, void* pFile);

// libcurl progress callback (the double-valued form): publishes the
// attempt's numbers and rewrites the status file. Always 0.
int UPDATE_CurlProgress(void* pUser, double dDlTotal, double dDlNow, double dUlTotal,
                        double dUlNow);

// The pure decisions of the transfer, for the callers above and for tests.

// Forms "Stat:%u,DownladRate:%u" into pszOut (ulOutSize bytes). The record's
// length, or -1 when it does not fit (logged as "Invalid param, ...").
int32_t UPDATE_FormatDownloadStat(uint32_t ulStat, uint32_t ulRate, char* pszOut, size_t ulOutSize);

// Percent of the attempt received, 0 to 100; 0 while the total is unknown.
uint32_t UPDATE_DownloadRateOf(double dTotal, double dNow);

// Whether a finished attempt is followed by a resumed one: the attempt
// stalled (libcurl result 28), brought at least one byte, and brought fewer
// or more bytes than it announced (an unknown length, -1, never matches).
bool UPDATE_ShouldResume(int32_t lCurlResult, double dAnnounced, double dReceived);

// Whether the whole file, the offset at which the last attempt started plus
// the length it announced, reaches 10240 bytes. No announced length (-1)
// counts as too small.
bool UPDATE_WholeFileLongEnough(uint64_t ullLastStart, double dAnnounced);
