/*
 * Wraps read, write and readlink so callers get whole results. In the full-length loops ulDone is
 * both the count and the buffer offset, so a retry resumes where the data stopped.
 */
#include "platform/io.h"

#include <errno.h>
#include <unistd.h>

ssize_t PLATFORM_ReadOnce(int iFd, void* pBuf, size_t ulLen) {
    for (;;) {
        ssize_t lGot = read(iFd, pBuf, ulLen);
        if (lGot >= 0 || errno != EINTR) return lGot;
    }
}

ssize_t PLATFORM_ReadAll(int iFd, void* pBuf, size_t ulLen) {
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lGot = read(iFd, static_cast<char*>(pBuf) + ulDone, ulLen - ulDone);
        if (lGot < 0 && errno == EINTR) continue;
        if (lGot < 0) return -1;
        if (lGot == 0) break;
        ulDone += static_cast<size_t>(lGot);
    }
    return static_cast<ssize_t>(ulDone);
}

ssize_t PLATFORM_WriteAll(int iFd, const void* pBuf, size_t ulLen) {
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lPut = write(iFd, static_cast<const char*>(pBuf) + ulDone, ulLen - ulDone);
        if (lPut < 0 && errno == EINTR) continue;
        // If 10 of 30 bytes went out before a failure, this returns 10, so callers must compare
        // with ulLen, not just test for -1.
        if (lPut <= 0) return ulDone > 0 ? static_cast<ssize_t>(ulDone) : lPut;
        ulDone += static_cast<size_t>(lPut);
    }
    return static_cast<ssize_t>(ulDone);
}

int PLATFORM_SelfExePath(char* pszOut, size_t ulSize) {
    if (ulSize == 0) return ENAMETOOLONG;
    pszOut[0] = '\0';
    ssize_t lLen = readlink(PLATFORM_SELF_EXE, pszOut, ulSize);
    if (lLen < 0) {
        int iErr = errno;
        pszOut[0] = '\0';
        return iErr;
    }
    // readlink adds no NUL and truncates silently: 8 bytes in an 8-byte buffer may be a cut path.
    if (static_cast<size_t>(lLen) >= ulSize) {
        pszOut[0] = '\0';
        return ENAMETOOLONG;
    }
    pszOut[lLen] = '\0';
    return 0;
}
