/*
 * Starts a program in a vfork child and reports through a close-on-exec pipe whether it got that
 * far. A successful exec closes the child's write end, so the parent reads end of file; a failed
 * redirection or exec sends its errno instead. Reaping the child is left to the caller, even after
 * a failed exec.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/owners.h"

namespace {

// Runs in the vfork child: only system calls, no stdio, no allocation.
bool RedirectTo(const char* pszPath, bool bAppend, int iTargetFd) {
    if (!pszPath) return true;
    int iFlags = O_WRONLY | O_CREAT | (bAppend ? O_APPEND : O_TRUNC);
    int iFd = open(pszPath, iFlags, 0666);
    if (iFd < 0) return false;
    if (dup2(iFd, iTargetFd) < 0) return false;
    close(iFd);
    return true;
}

}  // namespace

pid_t PLATFORM_Spawn(char* const argv[], bool bSearchPath, const PLATFORM_SPAWN_IO_S* pstIo,
                     int* piExecErrno) {
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) < 0) return -1;
    UniqueFd readEnd(aiPipe[0]);
    UniqueFd writeEnd(aiPipe[1]);

    pid_t pid = vfork();
    if (pid < 0) return -1;
    if (pid == 0) {
        bool bOk = true;
        if (pstIo) {
            bOk = RedirectTo(pstIo->pszStdout, pstIo->bStdoutAppend, STDOUT_FILENO) &&
                  RedirectTo(pstIo->pszStderr, pstIo->bStderrAppend, STDERR_FILENO);
        }
        if (bOk) {
            if (bSearchPath) {
                execvp(argv[0], argv);
            } else {
                execv(argv[0], argv);
            }
        }
        int iErr = errno;
        ssize_t n = write(aiPipe[1], &iErr, sizeof(iErr));
        (void)n;
        // _exit skips the exit handlers and stdio flushing, which would act on the parent's memory
        // that a vfork child shares.
        _exit(1);
    }

    // Must come before the read: while the parent holds a write end, end of file never arrives.
    writeEnd.reset();
    int iErr = 0;
    ssize_t n;
    do {
        n = read(readEnd.get(), &iErr, sizeof(iErr));
    } while (n < 0 && errno == EINTR);
    if (piExecErrno) *piExecErrno = n == static_cast<ssize_t>(sizeof(iErr)) ? iErr : 0;
    return pid;
}
