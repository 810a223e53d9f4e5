// Descriptor I/O that finishes what it starts: a read or write interrupted
// by a signal is repeated, a short one is continued. And the tool's own
// path.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

// One read of up to ulLen bytes, repeated while a signal interrupts it
// before any data came: the count read (0 at the end of the file), or -1.
[[nodiscard]] ssize_t PLATFORM_ReadOnce(int iFd, void* pBuf, size_t ulLen);

// Reads until ulLen bytes are in pBuf or the end of the file comes: the
// count read (less than ulLen only at the end of the file), or -1 when a
// read fails (errno tells why; what was read so far is in pBuf).
[[nodiscard]] ssize_t PLATFORM_ReadAll(int iFd, void* pBuf, size_t ulLen);

// Writes all ulLen bytes: ulLen, or, when a write fails or writes nothing,
// the count written before it, or that write's result (-1 with errno, or 0)
// when nothing was written at all.
[[nodiscard]] ssize_t PLATFORM_WriteAll(int iFd, const void* pBuf, size_t ulLen);

// The running executable: its path as a link, and its bytes when opened,
// whatever has since become of the file at that path.
constexpr const char* PLATFORM_SELF_EXE = "/proc/self/exe";

// Buffer for the path of the running executable: any path the system can
// name, so that a tool on a deep stick directory still copies itself.
constexpr size_t PLATFORM_EXE_PATH_SIZE = PATH_MAX;

// The path of the running executable from PLATFORM_SELF_EXE into pszOut
// (ulSize bytes, NUL-terminated): 0, or the errno value (ENAMETOOLONG when
// the path does not fit; pszOut is then empty).
[[nodiscard]] int PLATFORM_SelfExePath(char* pszOut, size_t ulSize);
