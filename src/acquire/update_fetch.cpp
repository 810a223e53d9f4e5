/*
 * Fetches an update package and reads the two text fields at its start. UPDATE_GetRemoteVersion
 * drives the whole path: UPDATE_LoadRemoteFile has the command formed, and for the tool types runs
 * it through UPDATE_RunLoadCmd, UPDATE_FetchAfresh and UPDATE_FetchWithRetry, after which
 * UPDATE_ReadPackageHead opens the result. The cloud type leaves this path early, because its
 * download already happens while the command is being formed. Failures travel up as non-zero
 * results, and several levels add a log line of their own.
 */
#include "acquire/update_fetch.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acquire/update_http.h"
#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_records.h"
#include "entry/update_tmp_names.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "platform/pause.h"

namespace {

// Keeps a missing value as an empty argument in its place, so that the positional arguments after
// it do not shift.
const char* OrEmpty(const char* psz) {
    return psz ? psz : "";
}

// One attempt: "/tmp" made when missing (where the policy asks), then the
// tool. Any value from the command line is one argument of the vector, so no
// character of it is interpreted.
int RunFetchOnce(ArgVector* pstCmd, bool bMakeTmp) {
    // An existing "/tmp" is the normal case; any other mkdir error counts as a failed attempt, so
    // the caller pauses and tries again.
    if (bMakeTmp && mkdir("/tmp", 0777) != 0 && errno != EEXIST) {
        UPDATE_LOG("mkdir /tmp failed (error %s)\n", strerror(errno));
        return -1;
    }
    PLATFORM_SPAWN_IO_S stIo;
    stIo.pszStderr = UPDATE_LOG_PATH;
    // Appending keeps the log's earlier lines, including the errors of previous attempts.
    stIo.bStderrAppend = true;
    return UPDATE_RunProgramIo(pstCmd->Data(), &stIo);
}

// Reads up to ulLen bytes; a short count at the end of the file is not an
// error. -1 on a read error.
int ReadUpTo(FILE* pstFile, char* pBuf, size_t ulLen) {
    // fread returns a short count both at the end of the file and on an error; only ferror tells
    // them apart. Bytes beyond the count keep what the caller had there.
    size_t ulRead = fread(pBuf, 1, ulLen, pstFile);
    if (ulRead < ulLen && ferror(pstFile)) return -1;
    return 0;
}

}  // namespace

int32_t UPDATE_MakeLoadCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                           const char* pszPassword, const char* pszRemoteName,
                           const char* pszCloudUrl, ArgVector* pstCmd) {
    *pstCmd = UPDATE_FetchCmd(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName,
                              UPDATE_PACK_TMP_PATH);
    // The command is already empty here for the cloud type, so nothing is left in it to run once
    // the download is over.
    if (usTransType != UPDATE_TRANS_CLOUD) return 0;
    int32_t lRet = UPDATE_HttpDownload(OrEmpty(pszCloudUrl));
    if (lRet != 0) UPDATE_LOG("download version failed.\n");
    return lRet;
}

ArgVector UPDATE_FetchCmd(uint16_t usTransType, const char* pszServer, const char* pszUser,
                          const char* pszPassword, const char* pszRemoteName,
                          const char* pszLocalFile) {
    const char* pszLocal = OrEmpty(pszLocalFile);
    const char* pszRemote = OrEmpty(pszRemoteName);
    switch (usTransType) {
        case UPDATE_TRANS_TFTP:
        case UPDATE_TRANS_TFTP_OTHER:
            return ArgVector{UPDATE_BUSYBOX_PATH, "tftp", "-g",  "-r", pszRemote, "-l", pszLocal,
                             OrEmpty(pszServer),  "-b",   "8192"};
        case UPDATE_TRANS_FTP: {
            ArgVector stCmd{UPDATE_BUSYBOX_PATH, "ftpget", "-u", OrEmpty(pszUser), "-p"};
            // AddSecret is what lets Describe mask the password in the log; ftpget takes the local
            // name before the remote one.
            stCmd.AddSecret(OrEmpty(pszPassword)).Add(OrEmpty(pszServer)).Add(pszLocal);
            stCmd.Add(pszRemote);
            return stCmd;
        }
        default:
            return ArgVector();
    }
}

// The same command is run again unchanged. The pause also follows the last failure, so three
// failed attempts spend at least 3 seconds pausing; with iAttempts of 0 nothing runs and the
// result is -1.
int32_t UPDATE_FetchWithRetry(ArgVector* pstCmd, const UPDATE_FETCH_POLICY_S& stPolicy) {
    for (int i = 0; i < stPolicy.iAttempts; ++i) {
        if (RunFetchOnce(pstCmd, stPolicy.bMakeTmp) == 0) return 0;
        PLATFORM_PauseSeconds(1);
    }
    return -1;
}

int32_t UPDATE_FetchAfresh(ArgVector* pstCmd, const UPDATE_FETCH_POLICY_S& stPolicy,
                           const char* pszLocalFile) {
    UniqueFd fdTarget(UPDATE_TmpCreateAt(pszLocalFile, 0644));
    // ENOENT is let through because a missing "/tmp" may still be made by the attempt itself,
    // after which the tool creates the file.
    if (!fdTarget && errno != ENOENT) return -1;
    if (UPDATE_FetchWithRetry(pstCmd, stPolicy) == 0) return 0;
    struct stat stMade {};
    struct stat stNow {};
    // Removes only the file made above, and only while it is still empty. Inode and device must
    // both match, so a file that has since replaced it at the name stays, as does a partial
    // download. The open descriptor keeps the inode number from being reused before the
    // comparison.
    if (fdTarget && fstat(fdTarget.get(), &stMade) == 0 && stMade.st_size == 0 &&
        lstat(pszLocalFile, &stNow) == 0 && stNow.st_ino == stMade.st_ino &&
        stNow.st_dev == stMade.st_dev) {
        unlink(pszLocalFile);
    }
    return -1;
}

int32_t UPDATE_RunLoadCmd(ArgVector* pstCmd) {
    if (UPDATE_FetchAfresh(pstCmd, {UPDATE_FETCH_ATTEMPTS, true}, UPDATE_PACK_TMP_PATH) == 0) {
        UPDATE_LOG("done!\n");
        return 0;
    }
    UPDATE_LOG("load bin file failed! please try again!\n");
    return -1;
}

int32_t UPDATE_LoadRemoteFile(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                              const char* pszPassword, const char* pszRemoteName,
                              const char* pszCloudUrl) {
    ArgVector cmd;
    int32_t lRet = UPDATE_MakeLoadCmd(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName,
                                      pszCloudUrl, &cmd);
    if (lRet != 0) {
        UPDATE_LOG("Get remote bin file failed.\n");
        return lRet;
    }
    // Types without a fetch tool are finished here: the cloud download has already succeeded, and
    // the others have nothing to fetch.
    if (!UPDATE_IsToolFetch(usTransType)) return 0;

    UPDATE_LOG("loading Program.bin....\n");
    // The password is shown masked: the line goes to a file other users read.
    UPDATE_LOG_ONLY("loading cmd: %s\n", cmd.Describe().c_str());
    return UPDATE_RunLoadCmd(&cmd);
}

int32_t UPDATE_ReadPackageHead(const char* pszFile, char* pszHead, char* pszCompatList) {
    UniqueFile file(fopen(pszFile, "rb"));
    if (!file) {
        UPDATE_LOG("Get version failed (error %s)\n", strerror(errno));
        return -1;
    }
    // The second read continues where the first stopped. A file that ends within the head
    // therefore still gives 0 and leaves pszCompatList untouched.
    if (ReadUpTo(file.get(), pszHead, UPDATE_PACK_HEAD_LEN) != 0 ||
        ReadUpTo(file.get(), pszCompatList, UPDATE_PACK_COMPAT_LEN) != 0) {
        UPDATE_LOG("Read version file failed!\n");
        return -1;
    }
    // The buffers need not end in a NUL: the text is bounded by their size.
    UPDATE_LOG_ONLY("read head:%.*s, compatlist: %.*s\n", static_cast<int>(UPDATE_PACK_HEAD_LEN),
                    pszHead, static_cast<int>(UPDATE_PACK_COMPAT_LEN), pszCompatList);
    return 0;
}

// When the fetch fails, both buffers stay as the caller passed them.
int32_t UPDATE_GetRemoteVersion(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                                const char* pszPassword, const char* pszRemoteName,
                                const char* pszCloudUrl, char* pszHead, char* pszCompatList) {
    int32_t lRet = UPDATE_LoadRemoteFile(usTransType, pszRemote, pszUser, pszPassword,
                                         pszRemoteName, pszCloudUrl);
    if (lRet != 0) {
        UPDATE_LOG("Get remote bin file failed.\n");
        return lRet;
    }
    const char* pszFile =
        UPDATE_IsToolFetch(usTransType) ? UPDATE_PACK_TMP_PATH : OrEmpty(pszRemoteName);
    UPDATE_LOG_ONLY("open file:%s\n", pszFile);
    return UPDATE_ReadPackageHead(pszFile, pszHead, pszCompatList);
}
