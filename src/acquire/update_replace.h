// A package's own update tool: the check that the package is intact before
// its tool may run, the extraction of the tool to "/tmp/busybox", and its
// launch on the package with the handed-over request words.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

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

// Copies the update-tool sub-image of the package into "/tmp/busybox",
// made afresh (UPDATE_UnpackFile). 0, or the copy's result (-1) after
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

// The steps of a hand-over to a package's own tool, in their order.
// The line of a tool entry that is not whole inside its package (entry
// name, first byte, end, package path).
constexpr const char* UPDATE_NOT_IN_FILE_FMT =
    "%.128s: bytes %u to %llu are not in %s, not extracted.\n";

enum class UPDATE_HANDOVER_STEP_E { CHECK, EXTRACT, PREPARE, LAUNCH };

// One hand-over: the package, its tool sub-image, whether the package must
// be checked first, and what the caller does between the extraction and the
// launch: it names the directory and the request words of the launch and
// returns 0, or the value that ends the hand-over there.
struct UPDATE_HANDOVER_S {
    const char* pszBinFile;
    const UPDATE_FILE_S* pstTool;
    bool bCheckPackage;
    std::function<int(std::string* psDir, std::string* psWords)> fnPrepare;
};

// Hands over to the package's tool: UPDATE_CheckToolPackage when asked for,
// UPDATE_ReplaceUpdate, the caller's preparation, UPDATE_LaunchUpdate. The
// first step that fails ends it; its value is returned and *penStep names
// it (LAUNCH when every step ran). The callers word their own failures.
[[nodiscard]] int UPDATE_RunPackageTool(const UPDATE_HANDOVER_S& stHandOver,
                                        UPDATE_HANDOVER_STEP_E* penStep);
