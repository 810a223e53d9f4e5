// The download status record: arbitrary bytes (an exact-size buffer without
// a terminating NUL) parsed as the status file's content. What is parsed
// reads back the same once written in the writer's format, and nothing
// beyond the record's longest length counts.
#include <stdio.h>

#include "entry/update_progress.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::unique_ptr<char[]> pRecord(new char[ulSize ? ulSize : 1]);
    if (ulSize) memcpy(pRecord.get(), pData, ulSize);
    std::string_view svRecord(pRecord.get(), ulSize);

    uint32_t ulRate = 0x11111111u;
    uint32_t ulStat = 0x22222222u;
    UPDATE_ParseDownloadStat(svRecord, &ulRate, &ulStat);

    char szWritten[64];
    snprintf(szWritten, sizeof(szWritten), UPDATE_DOWNLOAD_STAT_FMT, static_cast<unsigned>(ulStat),
             static_cast<unsigned>(ulRate));
    uint32_t ulRate2 = 0;
    uint32_t ulStat2 = 0;
    UPDATE_ParseDownloadStat(szWritten, &ulRate2, &ulStat2);
    FUZZ_CHECK(ulRate2 == ulRate && ulStat2 == ulStat);

    if (svRecord.size() > UPDATE_DOWNLOAD_STAT_MAX) {
        UPDATE_ParseDownloadStat(svRecord.substr(0, UPDATE_DOWNLOAD_STAT_MAX), &ulRate2, &ulStat2);
        FUZZ_CHECK(ulRate2 == ulRate && ulStat2 == ulStat);
    }
    return 0;
}
