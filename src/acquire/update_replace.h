// A package's own update tool: the check that the package is intact before
// its tool may run, the extraction of the tool to "/tmp/busybox", and its
// launch on the package with the handed-over request words.
#pragma once

#include <stdint.h>

#include "entry/update_records.h"
#include "platform/argv.h"

struct UPDATE_FILE_S;

// The tool of a package runs only from an intact package: 0 when the
// payload checksum of pszBinFile equals the checksum its own version head
// states (0 when the head has no checksum field), otherwise logs
// "update check crc failed.\n" and returns -4. Launches nothing.
[[nodiscard]] int UPDATE_CheckToolPackage(const char* pszBinFile);

// The checksum stated in the version head of the package file: 0 with
// *pulCrc set (0 when the head has fewer than four fields), -1 when the head
// cannot be read.
[[nodiscard]] int UPDATE_ReadHeadCrc(const char* pszBinFile, uint32_t* pulCrc);

// Copies the update-tool sub-image of the package into "/tmp/busybox"
// (created or emptied). 0, or the copy's result (-1) after
// "unpack update to %s failed.\n".
[[nodiscard]] int UPDATE_ReplaceUpdate(const UPDATE_FILE_S* pstFile, const char* pszBinFile);

// The argument vector of the launch: "/tmp/busybox", "update", "-local",
// pszDir, every blank-separated word of pszPara, "-loop". Each value is one
// argument; no shell sees them.
ArgVector UPDATE_LaunchArgs(const char* pszDir, const char* pszPara);

// Makes "/tmp/busybox" executable and runs it with UPDATE_LaunchArgs,
// waiting for it. Returns 0, -1 when it could not be started or was ended
// by a signal, otherwise its exit status.
[[nodiscard]] int UPDATE_LaunchUpdate(const char* pszDir, const char* pszPara);
