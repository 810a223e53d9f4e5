#include "entry/update_worker.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "acquire/update_fetch.h"
#include "entry/update_board_effects.h"
#include "entry/update_cmd.h"
#include "entry/update_confirm.h"
#include "entry/update_flow.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_progress.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_authentic.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package/update_snapshot.h"
#include "platform/owners.h"
#include "platform/text.h"

int32_t UPDATE_WriteRecordLines(FILE* pstFile, const char* pszPrevVersion,
                                const char* pszNewVersion) {
    // "Verion" is how the device's readers know these lines.
    if (fprintf(pstFile, "Previous Verion: %s\n", pszPrevVersion) < 0) return -1;
    if (fprintf(pstFile, "Upgraded Verion: %s\n", pszNewVersion) < 0) return -1;
    return fflush(pstFile) == 0 ? 0 : -1;
}

void UPDATE_WriteUpdateRecord(const char* pszNewVersion) {
    char szPubVer[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szNewVer[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szInnVer[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szBuildDate[UPDATE_BUILD_DATE_SIZE] = {};
    char szBuildTime[UPDATE_BUILD_TIME_SIZE] = {};
    UPDATE_GetCurrentVersion(szPubVer, szNewVer, szInnVer, szBuildDate, szBuildTime);

    UniqueFile file(fopen(UPDATE_RECORD_PATH, "w+"));
    if (!file) {
        printf("Open recent update log file %s failed\n", UPDATE_RECORD_PATH);
        fflush(stdout);
        return;
    }
    UPDATE_WriteRecordLines(file.get(), szInnVer, pszNewVersion);
    UPDATE_RunShell(UPDATE_RECORD_DATE_CMD);
}

void UPDATE_LoadUpdate(UPDATE_PARAM_S* pstParam) {
    int32_t lRet = UPDATE_OK;
    bool bDone = false;
    {
        // The record and the effects (the keyed copy) go before the outcome
        // is reported, as the worker's buffers always did.
        UPDATE_BoardRunEffects stBoard;
        UPDATE_RUN_RECORD_S stRec;
        lRet = UPDATE_RunFlow(pstParam, stBoard, &stRec);
        bDone = stRec.bDone;
    }
    if (lRet != 0) {
        UPDATE_ReportFail(lRet);
    } else if (bDone) {
        UPDATE_SetProgress(0, 0, 1);
    }
}
