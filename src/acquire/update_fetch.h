// Bringing the package onto the device: the fetch command per transfer type
// (BusyBox tftp or ftpget, or the HTTP download for the cloud type), the
// fetch with retries, and the reading of the package's version head and
// compatibility list.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/update_records.h"
#include "package/update_pack.h"
#include "platform/argv.h"

// The local target of every fetch is UPDATE_PACK_TMP_PATH; the buffers
// UPDATE_GetRemoteVersion fills are the package's version head
// (UPDATE_PACK_HEAD_LEN) and compatibility list (UPDATE_PACK_COMPAT_LEN).
// Attempts of a fetch tool before the fetch is given up.
constexpr int UPDATE_FETCH_ATTEMPTS = 3;

// The fetch command of a BusyBox tool: for TFTP (types 0 and 4) "tftp -g
// -r pszRemoteName -l pszLocalFile pszServer -b 8192", for FTP (type 1)
// "ftpget -u pszUser -p pszPassword pszServer pszLocalFile pszRemoteName",
// each value one argument, the password marked secret; empty for every
// other type. A null value is an empty argument. Pure.
ArgVector UPDATE_FetchCmd(uint16_t usTransType, const char* pszServer, const char* pszUser,
                          const char* pszPassword, const char* pszRemoteName,
                          const char* pszLocalFile);

// How often a fetch is tried, and whether "/tmp" is made before each try.
struct UPDATE_FETCH_POLICY_S {
    int iAttempts;
    bool bMakeTmp;
};

// Runs a fetch command, its standard error appended to the update log, up
// to iAttempts times with a 1-second pause after every failed attempt. 0
// when an attempt exited with status 0, otherwise -1. Logs nothing of its
// own on success or failure: the caller names what was fetched.
[[nodiscard]] int32_t UPDATE_FetchWithRetry(ArgVector* pstCmd,
                                            const UPDATE_FETCH_POLICY_S& stPolicy);

// UPDATE_FetchWithRetry for a command that writes pszLocalFile (a name in
// "/tmp"): the file is made afresh first (UPDATE_TmpCreateAt), root's
// own in the sticky "/tmp", so the fetch tool writes into it and never
// through a link somebody planted at the name; a fetch that fails and wrote
// nothing leaves no file. -1 also when the name cannot be taken (a missing
// directory is left to the fetch).
[[nodiscard]] int32_t UPDATE_FetchAfresh(ArgVector* pstCmd, const UPDATE_FETCH_POLICY_S& stPolicy,
                                         const char* pszLocalFile);

// Forms the fetch command into *pstCmd for transfer types 0 and 4 (tftp)
// and 1 (ftpget), one argument per value, the password marked secret; for
// type 5 runs the HTTP download of pszCloudUrl at once and returns its
// result; for every other type leaves *pstCmd empty and returns 0.
[[nodiscard]] int32_t UPDATE_MakeLoadCmd(uint16_t usTransType, const char* pszRemote,
                                         const char* pszUser, const char* pszPassword,
                                         const char* pszRemoteName, const char* pszCloudUrl,
                                         ArgVector* pstCmd);

// Runs a formed fetch command (after making sure "/tmp" exists), its
// standard error appended to the update log, up to three times with a
// 1-second pause after every failed attempt. 0 when an attempt exited with
// status 0, otherwise -1.
[[nodiscard]] int32_t UPDATE_RunLoadCmd(ArgVector* pstCmd);

// 0 when the package is in place: fetched for types 0, 1, 4 and 5, nothing
// to do for the others. -1 after three failed fetches, or the non-zero
// result of the cloud download.
[[nodiscard]] int32_t UPDATE_LoadRemoteFile(uint16_t usTransType, const char* pszRemote,
                                            const char* pszUser, const char* pszPassword,
                                            const char* pszRemoteName, const char* pszCloudUrl);

// Reads up to UPDATE_PACK_HEAD_LEN bytes into pszHead and up to
// UPDATE_PACK_COMPAT_LEN following bytes into pszCompatList (both
// zero-filled by the caller); a short file leaves the rest zero. 0, or -1
// when the file cannot be opened or read.
[[nodiscard]] int32_t UPDATE_ReadPackageHead(const char* pszFile, char* pszHead,
                                             char* pszCompatList);

// Fetches the package (UPDATE_LoadRemoteFile) and reads its head and
// compatibility list: from "/tmp/Program.bin" for types 0, 1 and 4, from
// pszRemoteName for every other type. 0, -1, or the fetch's non-zero result.
[[nodiscard]] int32_t UPDATE_GetRemoteVersion(uint16_t usTransType, const char* pszRemote,
                                              const char* pszUser, const char* pszPassword,
                                              const char* pszRemoteName, const char* pszCloudUrl,
                                              char* pszHead, char* pszCompatList);
