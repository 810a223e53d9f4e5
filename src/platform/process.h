// Starting a child program without a shell.
#pragma once

#include <sys/types.h>

struct PLATFORM_SPAWN_IO_S {
    const char* pszStdout = nullptr;  // file that receives standard output, or null
    bool bStdoutAppend = false;
    const char* pszStderr = nullptr;  // file that receives standard error, or null
    bool bStderrAppend = false;
};

// Starts argv[0] with exactly argv (vfork + exec; PATH is searched only when
// bSearchPath). Returns the child's pid, or -1 with errno set when no child
// could be created. When the child exists but exec failed, the child ends with
// status 1 and *piExecErrno receives the exec error (0 when exec succeeded);
// the error travels back through a close-on-exec pipe, so the child itself
// never touches the parent's stdio.
pid_t PLATFORM_Spawn(char* const argv[], bool bSearchPath, const PLATFORM_SPAWN_IO_S* pstIo,
                     int* piExecErrno);
