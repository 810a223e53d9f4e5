#include "entry/update_board_effects.h"

#include <string>

#include "acquire/update_replace.h"
#include "entry/update_words.h"
#include "package/update_pack.h"

int32_t UPDATE_BoardRunEffects::RunTool(const UPDATE_PARAM_S& stParam, const char* pszExtra,
                                        const UPDATE_FILE_S& stTool,
                                        const UPDATE_RUN_RECORD_S& stRec,
                                        UPDATE_HANDOVER_STEP_E* penStep) {
    // The tool runs on the package's directory with the request's own words.
    auto fnPrepare = [&](std::string* psDir, std::string* psWords) {
        char szBinDir[UPDATE_PACKAGE_PATH_SIZE] = {};
        int iRet =
            UPDATE_GetBinDir(stRec.szLocalPath, szBinDir, static_cast<int>(sizeof(szBinDir)));
        if (iRet != 0) return iRet;
        char szWords[UPDATE_PACKAGE_PATH_SIZE] = {};
        UPDATE_EncodeRelaunchPara(&stParam, pszExtra, szWords);
        *psDir = szBinDir;
        *psWords = szWords;
        return 0;
    };
    UPDATE_HANDOVER_S stHandOver{stRec.szLocalPath, &stTool, true, fnPrepare};
    return UPDATE_RunPackageTool(stHandOver, penStep);
}
