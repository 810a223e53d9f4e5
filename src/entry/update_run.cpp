#include "entry/update_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "acquire/update_fetch.h"
#include "acquire/update_replace.h"
#include "entry/update_board_effects.h"
#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_progress.h"
#include "entry/update_tmp_names.h"
#include "entry/update_usage.h"
#include "entry/update_worker.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_single.h"
#include "package/update_authentic.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_snapshot.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

// Shown wherever a password would be.
constexpr const char* kPasswordMask = "***";

constexpr size_t kStartLineSize = 512;

}  // namespace

void UPDATE_ReportStart(int32_t argc, char* argv[], const UPDATE_PARAM_S* pstParam) {
    char szLine[kStartLineSize] = {};
    // The word masked is the one the parser took as the password, not the
    // word after any "-p": "-u -p -p X" has X as its password.
    for (int32_t i = 0; i < argc; ++i) {
        std::string_view svArg = argv[i];
        // A longer command line is shortened by leaving out the words that
        // no longer fit whole.
        PLATFORM_AppendWord(
            szLine, sizeof(szLine),
            UPDATE_IsPasswordArg(argc, argv, i) ? std::string_view(kPasswordMask) : svArg);
    }
    UPDATE_LOG("Start update process: %s\n", szLine);
    UPDATE_LOG_ONLY("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
                    static_cast<unsigned>(pstParam->usTransType),
                    static_cast<unsigned>(pstParam->usUpdateType),
                    static_cast<unsigned>(pstParam->usForceFlag), pstParam->szRemote,
                    pstParam->szUser, kPasswordMask);
}

namespace {

// Owns the open update log of the run: closes it when the run ends, unless
// the run leaves it to a worker that may still write (Keep).
class LogFileScope {
  public:
    LogFileScope() = default;
    ~LogFileScope() {
        if (m_bOwned) CloseLog();
    }
    LogFileScope(const LogFileScope&) = delete;
    LogFileScope& operator=(const LogFileScope&) = delete;

    void Open() {
        CloseLog();
        m_bOwned = true;
        g_pstLogFile = fopen(UPDATE_LOG_PATH, "a+");
        if (!g_pstLogFile) printf("Open log file %s failed\n", UPDATE_LOG_PATH);
    }
    // Closes the log this scope opened (nothing when it opened none).
    void Close() {
        if (m_bOwned) CloseLog();
        m_bOwned = false;
    }
    void Keep() { m_bOwned = false; }

  private:
    static void CloseLog() {
        if (g_pstLogFile) fclose(g_pstLogFile);
        g_pstLogFile = nullptr;
    }
    bool m_bOwned = false;
};

// The reboot of a failed single-image run, independent of the reboot flag:
// the device's reboot helper in "/tmp" first, where only root can have put
// it (any local user can write "/tmp", and the command runs as root);
// without it, the same steps after it.
constexpr const char* kSingleImageRebootCmd =
    "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
constexpr const char* kSingleImageRebootCmdNoHelper =
    "sleep 3;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";

void* LoadUpdateThread(void* pArg) {
    UPDATE_LoadUpdate(static_cast<UPDATE_PARAM_S*>(pArg));
    return nullptr;
}

}  // namespace

UPDATE_ROUTE_E UPDATE_RouteRequest(const UPDATE_PARSE_S& stParse) {
    if (stParse.enResult == UPDATE_PARSE_E::OK) return UPDATE_ROUTE_E::RUN;
    if (!stParse.bLoop) return UPDATE_ROUTE_E::HAND_OVER;
    return stParse.enResult == UPDATE_PARSE_E::EXTRA_WORDS ? UPDATE_ROUTE_E::RUN
                                                           : UPDATE_ROUTE_E::REFUSE;
}

int32_t UPDATE_HandOver(UPDATE_PARAM_S* pstParam, const char* pszExtra) {
    UPDATE_BoardRunEffects stBoard;
    UPDATE_RUN_RECORD_S stRec;
    return UPDATE_RunHandOverFlow(pstParam, pszExtra, stBoard, &stRec);
}

bool UPDATE_IsAnsweredAtOnce(const UPDATE_PARAM_S& stParam) {
    return stParam.usFixFlag == 1 || stParam.usUpdateType == 0;
}

int32_t UPDATE_IsRelocated(const char* pszExePath) {
    return strcmp(pszExePath, UPDATE_MEMUPDATE_PATH) == 0 ||
                   strcmp(pszExePath, UPDATE_TOOL_PATH) == 0
               ? 1
               : 0;
}

int32_t UPDATE_RelocateSelf(char* argv[]) {
    char szExe[PLATFORM_EXE_PATH_SIZE] = {};
    int iErr = PLATFORM_SelfExePath(szExe, sizeof(szExe));
    if (iErr != 0) {
        UPDATE_LOG("read update link failed, error: %s\n", strerror(iErr));
        return -1;
    }
    if (UPDATE_IsRelocated(szExe)) return 0;

    // The copy is made afresh from the running executable itself: whatever
    // had the name (another user's file, a link to a system file) is
    // replaced, never written through, and what is started below is a file
    // only root can change. The message keeps the form of the copy command.
    iErr = UPDATE_TmpCopyAfresh(UPDATE_TMP_MEMUPDATE, PLATFORM_SELF_EXE, UPDATE_MADE_FILE_MODE);
    if (iErr != 0) {
        UPDATE_LOG_ONLY("copy of %s to %s failed, error: %s\n", szExe, UPDATE_MEMUPDATE_PATH,
                        strerror(iErr));
        std::string sCmd = std::string("cp  -f ") + szExe + " " + UPDATE_MEMUPDATE_PATH;
        UPDATE_LOG_ONLY("failed to exec cmd %s, iRet %d\n", sCmd.c_str(), UPDATE_ERR);
        return UPDATE_ERR;
    }

    fflush(stdout);
    execv(UPDATE_MEMUPDATE_PATH, argv);
    UPDATE_LOG_ONLY("failed to start progress %s \n", UPDATE_MEMUPDATE_PATH);
    return -1;
}

int32_t UPDATE_StartThread(void* (*pfnThread)(void*), void* pArg, pthread_t* pstThread) {
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) return -1;
    int32_t lRet = 0;
    if (pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_JOINABLE) != 0 ||
        pthread_create(pstThread, &stAttr, pfnThread, pArg) != 0) {
        lRet = -1;
    }
    pthread_attr_destroy(&stAttr);
    return lRet;
}

void UPDATE_Reboot() {
    for (unsigned int uiDelay : {6u, 2u, 1u}) {
        sleep(uiDelay);
        sync();
        kill(1, SIGTERM);
    }
    UniqueFd fd(open(UPDATE_RMC_PATH, O_WRONLY));
    if (fd) {
        ssize_t n = write(fd.get(), "r", 1);
        (void)n;
    }
}

namespace {

// What a run holds. The log is declared before the request record, so that
// the log closes after the record is released on every path.
struct RUN_S {
    LogFileScope stLog;
    std::unique_ptr<UPDATE_PARAM_S> pstParam;
    UPDATE_PARAM_S* pstReq = nullptr;  // the record, also after a stalled worker keeps it
    bool bAborted = false;             // the abort path ran: nothing more to do
};

// The board's reset after a failed single-image run: the clean-up, then the
// fixed reboot command, independent of the reboot flag.
void RebootAfterSingleImage() {
    UPDATE_CleanAll();
    UPDATE_RunShell(UPDATE_TmpMayRun(UPDATE_TMP_REBOOT_HELPER) ? kSingleImageRebootCmd
                                                               : kSingleImageRebootCmdNoHelper);
}

// The one abort path of a run that cannot go on: the request record goes,
// the log closes, the board is reset; the run's result is lResult.
int32_t AbortRun(RUN_S* pstRun, int32_t lResult, void (*pfnReboot)() = UPDATE_Reboot) {
    pstRun->bAborted = true;
    pstRun->pstParam.reset();
    pstRun->stLog.Close();
    pfnReboot();
    return lResult;
}

// The extra words of a -loop run, as collected (each followed by a space).
void ReportIgnoredWords(const char* pszExtra) {
    UPDATE_LOG("ignored words: %s\n", pszExtra);
}

// A fix or an informational request: answered at once, nothing else runs.
// True when the request was one of them.
bool AnswerAtOnce(const UPDATE_PARAM_S& stParam) {
    if (!UPDATE_IsAnsweredAtOnce(stParam)) return false;
    if (stParam.usFixFlag == 1) {
        UPDATE_Fix(static_cast<uint8_t>(stParam.usFixValue));
        return true;
    }
    switch (stParam.usQueryType) {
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
    return true;
}

// The single-image path on the main thread; a failure resets the board at
// once. A bare image carries no signature: a tool with signing keys writes
// only what a key signed, so it refuses the mode for every image type and
// transfer before anything is fetched or written, as it refuses an unsigned
// package (the checksum failure's result).
int32_t RunSingleImage(RUN_S* pstRun) {
    int32_t lResult = UPDATE_ERR_BAD_CRC;
    if (UPDATE_SignRequired()) {
        UPDATE_LOG("single image update is refused by a tool with signing keys.\n");
    } else {
        lResult = UPDATE_SingleImageUpdate(pstRun->pstParam.get());
    }
    if (lResult == UPDATE_OK) return UPDATE_OK;
    UPDATE_LOG("load or update failed!\n");
    return AbortRun(pstRun, lResult, RebootAfterSingleImage);
}

// The package path: the worker installs, the main thread watches; the
// watch result goes to the run's end.
int32_t RunPackage(RUN_S* pstRun) {
    if (UPDATE_InitProgressLock() != 0) {
        UPDATE_LOG("Init mutex failed!\n");
        return AbortRun(pstRun, UPDATE_ERR);
    }
    pthread_t stWorker;
    if (UPDATE_StartThread(LoadUpdateThread, pstRun->pstParam.get(), &stWorker) != 0) {
        UPDATE_LOG("load or update failed!\n");
        return AbortRun(pstRun, UPDATE_ERR);
    }

    int32_t lResult = UPDATE_Watch();
    if (lResult == UPDATE_ERR_STALL) {
        // The worker has not ended and may still use the request record
        // and the log: both stay valid until the process ends.
        pthread_detach(stWorker);
        pstRun->stLog.Keep();
        (void)pstRun->pstParam.release();
    } else {
        // The worker has reported its outcome; what it still does (the
        // update record, the clean-up) ends before the record goes away.
        pthread_join(stWorker, nullptr);
        // A failure may be stored twice: a report of the download's
        // failed status stores -1 before the worker stores the code of
        // the failing step. The watch can wake in between; the code the
        // worker left last is the run's result.
        if (lResult != UPDATE_OK) lResult = UPDATE_GetProgress().lError;
    }

    return lResult;
}

// The board's end of a run: its clean-up, flash unlock and reboot.
class BoardEndEffects final : public UPDATE_EndEffects {
  public:
    void CleanAll() override { UPDATE_CleanAll(); }
    void UnlockFlash() override { UPDATE_UnlockFlash(); }
    void Reboot() override { UPDATE_Reboot(); }
};

}  // namespace

int32_t UPDATE_Run(int32_t argc, char* argv[], char* pszExtra) {
    RUN_S stRun;
    stRun.pstParam.reset(new (std::nothrow) UPDATE_PARAM_S());
    if (!stRun.pstParam) return AbortRun(&stRun, UPDATE_ERR);
    stRun.pstReq = stRun.pstParam.get();

    const UPDATE_PARSE_S stParse = UPDATE_ParseCommandLine(argc, argv, stRun.pstReq, pszExtra);
    switch (UPDATE_RouteRequest(stParse)) {
        case UPDATE_ROUTE_E::HAND_OVER:
            return UPDATE_HandOver(stRun.pstReq, pszExtra);
        case UPDATE_ROUTE_E::REFUSE:
            UPDATE_Usage();
            return UPDATE_ERR;
        case UPDATE_ROUTE_E::RUN:
            break;
    }
    // Words a -loop run ignores are named once: by the process that answers
    // at once, or, for an update, after the relocation, in the log.
    const bool bIgnoredWords = stParse.enResult == UPDATE_PARSE_E::EXTRA_WORDS;
    if (bIgnoredWords && UPDATE_IsAnsweredAtOnce(*stRun.pstReq)) ReportIgnoredWords(pszExtra);
    if (AnswerAtOnce(*stRun.pstReq)) return UPDATE_OK;

    if (UPDATE_RelocateSelf(argv) != 0) return AbortRun(&stRun, UPDATE_ERR);

    if (FUNC_CountPid(argv[0]) >= 2) {
        printf("Update is running, please wait.\n");
        fflush(stdout);
        return UPDATE_ERR;
    }

    stRun.stLog.Open();
    UPDATE_ReportStart(argc, argv, stRun.pstReq);
    if (bIgnoredWords) ReportIgnoredWords(pszExtra);

    int32_t lRet = UPDATE_CheckRemote(stRun.pstReq);
    if (lRet != 0) return lRet;

    int32_t lResult = stRun.pstReq->usDebugFlag == 1 ? RunSingleImage(&stRun) : RunPackage(&stRun);
    if (stRun.bAborted) return lResult;
    BoardEndEffects stEnd;
    return UPDATE_EndRun(stRun.pstReq, lResult, stEnd);
}
