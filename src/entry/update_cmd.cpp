#include "entry/update_cmd.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "entry/update_log.h"
#include "entry/update_records.h"
#include "entry/update_tmp_names.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "platform/remove.h"

bool g_bDaemonsStopped = false;

int UPDATE_RunShell(const char* pszCmd) {
    int iRet = system(pszCmd);
    if (iRet < 0) return -1;
    if (WIFSIGNALED(iRet)) return -1;
    if (WIFEXITED(iRet)) return WEXITSTATUS(iRet);
    return -1;
}

static int WaitChild(pid_t pid) {
    int iStatus = 0;
    for (;;) {
        pid_t ret = waitpid(pid, &iStatus, WUNTRACED | WCONTINUED);
        if (ret < 0 && errno == EINTR) continue;
        if (ret != pid) {
            UPDATE_LOG("Failed to waitpid %s\n", strerror(errno));
            return -1;
        }
        if (WIFSIGNALED(iStatus)) {
            UPDATE_LOG("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(iStatus));
            return -1;
        }
        if (WIFSTOPPED(iStatus)) {
            UPDATE_LOG("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(iStatus));
            continue;
        }
        if (WIFCONTINUED(iStatus)) {
            UPDATE_LOG("%d continued by signal\n", static_cast<int>(pid));
            continue;
        }
        if (WIFEXITED(iStatus)) return WEXITSTATUS(iStatus);
    }
}

int UPDATE_RunProgramIo(char* const ppszArgv[], const PLATFORM_SPAWN_IO_S* pstIo) {
    int iExecErr = 0;
    pid_t pid = PLATFORM_Spawn(ppszArgv, false, pstIo, &iExecErr);
    if (pid < 0) {
        int iErr = errno;
        UPDATE_LOG("Failed to vfork %s\n", strerror(iErr));
        return iErr > 0 ? -iErr : -1;
    }
    // The child could not start the program: it has ended with status 1.
    if (iExecErr != 0) UPDATE_LOG("Failed to exe cmd %s\n", strerror(iExecErr));
    return WaitChild(pid);
}

int UPDATE_RunProgram(char* const ppszArgv[]) {
    return UPDATE_RunProgramIo(ppszArgv, nullptr);
}

void UPDATE_StopDaemons() {
    g_bDaemonsStopped = true;
    int iRet = system("killall daemon core");
    (void)iRet;
    sleep(1);
}

// The status "rm" ends with when something it was to remove stays.
static constexpr int UPDATE_REMOVE_FAILED = 1;

int UPDATE_RemoveFixedNames(std::initializer_list<const char*> names) {
    int iRet = 0;
    for (const char* pszName : names) {
        if (UPDATE_TmpRemoveAt(pszName) != 0) iRet = UPDATE_REMOVE_FAILED;
    }
    return iRet;
}

int UPDATE_CleanTemp() {
    // The process count's output lies in the run's private directory, which
    // goes with everything in it at the run's end.
    return UPDATE_RemoveFixedNames({UPDATE_PACK_TMP_PATH});
}

int UPDATE_CleanAll() {
    UPDATE_CleanTemp();
    return UPDATE_RemoveFixedNames({UPDATE_RATE_PATH});
}

int FUNC_CountPid(const char* pszName) {
    if (!pszName) return -1;

    // pidof gets the name as its one argument: it never passes a shell.
    char szPidof[] = "pidof";
    char* apszArgv[] = {szPidof, const_cast<char*>(pszName), nullptr};
    // The output goes to the run's private directory, which nobody else can
    // enter: read back by name, it is what pidof wrote.
    char szResult[PATH_MAX];
    if (UPDATE_WorkPath(UPDATE_PS_RESULT_NAME, szResult, sizeof(szResult)) != 0) {
        UPDATE_LOG_ONLY("FUNC_CountPid(),open pipeline err");
        return -1;
    }
    PLATFORM_SPAWN_IO_S stIo;
    stIo.pszStdout = szResult;
    int iExecErr = 0;
    pid_t pid = PLATFORM_Spawn(apszArgv, true, &stIo, &iExecErr);
    if (pid > 0) {
        int iStatus;
        while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
    }

    char szLine[500] = {0};
    {
        UniquePipe pipe(popen((std::string("cat ") + szResult).c_str(), "r"));
        if (!pipe) {
            UPDATE_LOG_ONLY("FUNC_CountPid(),open pipeline err");
            return -1;
        }
        if (!fgets(szLine, sizeof(szLine), pipe.get())) {
            UPDATE_LOG_ONLY("fgets psResult file failed");
            return -1;
        }
    }

    int iCount = szLine[0] != '\0' ? 1 : 0;
    for (const char* p = szLine; *p; ++p) {
        if (*p == ' ') ++iCount;
    }
    UPDATE_LOG_ONLY("Runing %s count is: %d\n", pszName, iCount);
    (void)unlink(szResult);
    return iCount;
}
