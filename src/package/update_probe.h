// Probes of the running device: board type, boot loader revision, root and
// runtime file systems, and the installed software's version file. Every
// call reads afresh; nothing is kept.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string_view>

// Output buffer sizes of the probes.
constexpr size_t UPDATE_PROBE_TEXT_SIZE = 128;  // board type, boot loader, versions
constexpr size_t UPDATE_BUILD_DATE_SIZE = 11;
constexpr size_t UPDATE_BUILD_TIME_SIZE = 9;
constexpr size_t UPDATE_DATE_SUFFIX_SIZE = 10;

constexpr const char* UPDATE_UNKNOWN_TEXT = "Unknown";

// 0 with the board type in the 128-byte buffer, or -1 with "Unknown".
int32_t UPDATE_GetBoardType(char* pszBoardType);
// 0 with the boot loader revision in the 128-byte buffer, or -1 with "Unknown".
int32_t UPDATE_GetUbootRev(char* pszUbootRev);

// 0 when the kernel command line names the root file system, else -1.
int32_t UPDATE_CheckCmdlineYaffs2();
int32_t UPDATE_CheckCmdlineJffs2();
int32_t UPDATE_CheckCmdlineSquashfs();

// 0 when the runtime partition is mounted from UBI volume ubi1_0, else -1.
int32_t UPDATE_CheckRuntimeUbi();

// Reads "/program/.version" (or "/.version"): 0 when read, -1 when it does
// not open (the three versions then read "Unknown"; date and time are kept).
// Versions are 128-byte buffers, the date 11 bytes, the time 9 bytes; a tag
// missing from the file leaves its output as the caller set it.
int32_t UPDATE_GetCurrentVersion(char* pszPubVer, char* pszNewVer, char* pszInnVer,
                                 char* pszBuildDate, char* pszBuildTime);

// Appends "." YYMMDD from the build date ("%d-%hhu-%hhu") to the 128-byte
// version text pszVer, using the 10-byte work buffer szSuffix.
void UPDATE_AppendBuildDate(const char* pszBuildDate, char* szSuffix, char* pszVer);

// Text handling behind the probes, on texts and streams the caller chooses.

// Stores the first line of a command's output without its line end in the
// 128-byte buffer, the rest zero-filled.
void UPDATE_StoreFirstLine(std::string_view svLine, char* pszOut);
// Reads the first line (at most 255 characters) of pstStream into the
// 128-byte buffer: 0, or -1 with "Unknown" stored when there is none.
int32_t UPDATE_ReadFirstLine(FILE* pstStream, char* pszOut);
// 0 when the first line of pstStream contains svWord, else -1.
int32_t UPDATE_FirstLineHas(FILE* pstStream, std::string_view svWord);
// 0 when a piece of a mounts table in pstStream shows "ubi1_0 /var/runtime".
int32_t UPDATE_ScanMounts(FILE* pstStream);
// Applies one version-file line: a "PUB:", "NEW:", "INN:" or "BUILD:" line
// sets the matching outputs to the words after the tag, cut to their buffers.
void UPDATE_ScanVersionLine(std::string_view svLine, char* pszPubVer, char* pszNewVer,
                            char* pszInnVer, char* pszBuildDate, char* pszBuildTime);
// Applies every line of a version file read from pstStream.
void UPDATE_ScanVersionFile(FILE* pstStream, char* pszPubVer, char* pszNewVer, char* pszInnVer,
                            char* pszBuildDate, char* pszBuildTime);
