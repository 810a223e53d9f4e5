#include "entry/update_run.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string_view>

#include "entry/update_log.h"
#include "entry/update_main.h"
#include "entry/update_param.h"
#include "platform/text.h"

namespace {

// Shown wherever a password would be.
constexpr const char* kPasswordMask = "***";

constexpr size_t kStartLineSize = 512;

// Appends a word and a space while it fits whole; a longer command line is
// shortened by leaving out the words that no longer fit.
void AppendStartWord(char* pszLine, std::string_view svWord) {
    size_t ulLen = strnlen(pszLine, kStartLineSize);
    if (ulLen + svWord.size() + 1 > kStartLineSize - 1) return;
    memcpy(pszLine + ulLen, svWord.data(), svWord.size());
    pszLine[ulLen + svWord.size()] = ' ';
    pszLine[ulLen + svWord.size() + 1] = '\0';
}

}  // namespace

void UPDATE_ReportStart(int32_t argc, char* argv[], const UPDATE_PARAM_S* pstParam) {
    char szLine[kStartLineSize] = {};
    bool bMaskNext = false;
    for (int32_t i = 0; i < argc; ++i) {
        std::string_view svArg = argv[i];
        AppendStartWord(szLine, bMaskNext ? std::string_view(kPasswordMask) : svArg);
        bMaskNext = !bMaskNext && (svArg == "-p" || svArg == "-password");
    }
    UPDATE_LOG("Start update process: %s\n", szLine);
    UPDATE_LOG_ONLY("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
                    static_cast<unsigned>(pstParam->usTransType),
                    static_cast<unsigned>(pstParam->usUpdateType),
                    static_cast<unsigned>(pstParam->usForceFlag), pstParam->szRemote,
                    pstParam->szUser, kPasswordMask);
}

int32_t UPDATE_Run(int32_t argc, char* argv[], char* pszExtra) {
    std::unique_ptr<UPDATE_PARAM_S> pstParam(new (std::nothrow) UPDATE_PARAM_S());
    if (!pstParam) {
        // Without a request record nothing can run; the reboot procedure
        // joins this path once it is in place.
        return -1;
    }

    if (UPDATE_ParseArgs(argc, argv, pstParam.get(), pszExtra) != 0) {
        // The hand-over to the package's own update tool continues here.
        UPDATE_Usage();
        return -1;
    }

    if (pstParam->usFixFlag == 1) {
        UPDATE_Fix(static_cast<uint8_t>(pstParam->usFixValue));
        return 0;
    }

    if (pstParam->usUpdateType == 0) {
        switch (pstParam->usQueryType) {
            case UPDATE_QUERY_INNER_VERSION:
                UPDATE_ShowVersion(UPDATE_QUERY_INNER_VERSION);
                break;
            case UPDATE_QUERY_VERSION:
                UPDATE_ShowVersion(UPDATE_QUERY_VERSION);
                break;
            case UPDATE_QUERY_HELP:
                UPDATE_Usage();
                break;
            default:
                break;
        }
        fflush(stdout);
        return 0;
    }

    // The update run continues here: relocation, single instance, log, worker.
    UPDATE_Usage();
    return -1;
}
