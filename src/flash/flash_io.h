// Descriptor I/O shared by the two flash applets. Every helper that fails
// has already printed its "update: " message on standard error; the caller
// only ends the applet with status 1.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "platform/owners.h"

// Exit status of an applet after any failure.
constexpr int FLASH_EXIT_FAILURE = 1;

// Prints "update: " followed by the message on standard error.
void FLASH_Error(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Opens pszPath (creation mode 0666); -1 after "can't open".
int FLASH_Open(const char* pszPath, int iFlags);

// Seeks to ulOffset (SEEK_SET) or by it (SEEK_CUR/SEEK_END); 0 or -1.
int FLASH_Seek(int iFd, unsigned long ulOffset, int iWhence);

// The size of a file as an applet length: a size beyond unsigned long (4 GiB
// and more on a 32-bit board) is held at the largest length, never cut to its
// low bits, so the copy runs into the end of the device instead of writing a
// part of the file.
unsigned long FLASH_FileLength(off_t llSize);

// Reads exactly ulLen bytes, retrying interrupted reads; -1 after "short read"
// when end of file or an error comes first.
int FLASH_ReadExact(int iFd, void* pBuf, size_t ulLen);

// One control request; -1 after "ioctl %#x failed".
int FLASH_Ioctl(int iFd, unsigned long ulRequest, void* pArg);

// A heap buffer of ulLen bytes; null after "out-of-memory".
UniqueMalloc<unsigned char> FLASH_Alloc(size_t ulLen);
