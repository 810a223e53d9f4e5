/*
 * Launches a package's own update tool and rewrites the record of the last full update. For the
 * launch, a callback works out the directory and request words, and UPDATE_RunPackageTool calls it
 * between extraction and launch. For the record, the device's versions are read first, then two
 * lines are written and the shell appends the date.
 */
#include "entry/update_board_effects.h"

#include <string>

#include "acquire/update_replace.h"
#include "entry/update_words.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "platform/owners.h"

int32_t UPDATE_BoardRunEffects::RunTool(const UPDATE_PARAM_S& stParam, const char* pszExtra,
                                        const UPDATE_FILE_S& stTool,
                                        const UPDATE_RUN_RECORD_S& stRec,
                                        UPDATE_HANDOVER_STEP_E* penStep) {
    // The tool runs on the package's directory with the request's own words.
    auto fnPrepare = [&](std::string* psDir, std::string* psWords) {
        char szBinDir[UPDATE_PACKAGE_PATH_SIZE] = {};
        int iRet =
            UPDATE_GetBinDir(stRec.szLocalPath, szBinDir, static_cast<int>(sizeof(szBinDir)));
        // A failure here ends the hand-over at PREPARE, before the tool is launched.
        if (iRet != 0) return iRet;
        char szWords[UPDATE_PACKAGE_PATH_SIZE] = {};
        UPDATE_EncodeRelaunchPara(&stParam, pszExtra, szWords);
        *psDir = szBinDir;
        *psWords = szWords;
        return 0;
    };
    // With the check on, a payload that does not match its head's checksum ends at CHECK with -4,
    // before extraction.
    UPDATE_HANDOVER_S stHandOver{stRec.szLocalPath, &stTool, true, fnPrepare};
    return UPDATE_RunPackageTool(stHandOver, penStep);
}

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
    // The stream is still open, but UPDATE_WriteRecordLines flushes it, so the appended date lands
    // after both lines.
    UPDATE_RunShell(UPDATE_RECORD_DATE_CMD);
}
