/*
 * Wraps the system calls of the flash applets so that a failure prints one message through
 * FLASH_Error and comes back as a plain failure value. The wrappers keep no state; descriptors and
 * buffers belong to the caller.
 */
#include "flash/flash_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/io.h"

void FLASH_Error(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    fputs("update: ", stderr);
    vfprintf(stderr, pszFormat, args);
    va_end(args);
}

int FLASH_Open(const char* pszPath, int iFlags) {
    int iFd = open(pszPath, iFlags, 0666);
    if (iFd < 0) FLASH_Error("can't open '%s' (error %s)\n", pszPath, strerror(errno));
    return iFd;
}

int FLASH_Seek(int iFd, unsigned long ulOffset, int iWhence) {
    if (lseek(iFd, static_cast<off_t>(ulOffset), iWhence) != static_cast<off_t>(-1)) return 0;
    if (iWhence == SEEK_SET) {
        FLASH_Error("lseek(%lu) (error %s)\n", ulOffset, strerror(errno));
    } else {
        FLASH_Error("lseek (error %s)\n", strerror(errno));
    }
    return -1;
}

unsigned long FLASH_FileLength(off_t llSize) {
    if (llSize <= 0) return 0;
    // With a 32-bit unsigned long, a file of 5 GiB gives 4294967295, where a bare cast would give
    // 1073741824.
    if (static_cast<uint64_t>(llSize) > ULONG_MAX) return ULONG_MAX;
    return static_cast<unsigned long>(llSize);
}

int FLASH_ReadExact(int iFd, void* pBuf, size_t ulLen) {
    if (PLATFORM_ReadAll(iFd, pBuf, ulLen) == static_cast<ssize_t>(ulLen)) return 0;
    FLASH_Error("short read\n");
    return -1;
}

int FLASH_Ioctl(int iFd, unsigned long ulRequest, void* pArg) {
    // Any result that is not negative counts as success and becomes 0, so a caller that needs the
    // value itself has to call ioctl directly.
    if (ioctl(iFd, ulRequest, pArg) >= 0) return 0;
    FLASH_Error("ioctl %#x failed (error %s)\n", static_cast<unsigned int>(ulRequest),
                strerror(errno));
    return -1;
}

UniqueMalloc<unsigned char> FLASH_Alloc(size_t ulLen) {
    UniqueMalloc<unsigned char> pBuf(static_cast<unsigned char*>(malloc(ulLen)));
    // malloc(0) may return null without having failed, so an empty request prints no message.
    if (!pBuf && ulLen > 0) FLASH_Error("out-of-memory\n");
    return pBuf;
}
