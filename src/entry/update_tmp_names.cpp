/*
 * Guards the tool's fixed paths in "/tmp" with one compile-time table and keeps the run's private
 * directory. A door that takes a name asks Allowed for the row and the use it needs, then passes
 * the row's path to a system call or a platform helper; doors that take a path look for a row
 * first and fall back on a check of the path itself. Staged names go a longer way:
 * UPDATE_TmpStagePath gives a path in the private directory, the file is written there, and
 * UPDATE_TmpPlace renames it to its final name. The private directory is shared by the threads
 * behind a mutex.
 */
#include "entry/update_tmp_names.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "entry/update_log.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "platform/private_dir.h"
#include "platform/remove.h"

namespace {

// The run's private directory, and the lock of its first use (the worker
// and the main thread may both need it).
PLATFORM_PrivateDir g_stWorkDir;
std::mutex g_mtxWorkDir;

constexpr unsigned C = UPDATE_TMP_CREATE;
constexpr unsigned W = UPDATE_TMP_REWRITE;
constexpr unsigned R = UPDATE_TMP_READ;
constexpr unsigned X = UPDATE_TMP_RUN;
constexpr unsigned D = UPDATE_TMP_REMOVE;

constexpr const char* kWhyFetched =
    "the fetch tools' argument in a single-image run; the fetched image stays there after it";

// A row's uses decide which doors open for it. UPDATE_TMP_MEMUPDATE lists C | X but not D, so
// UPDATE_TmpRemove refuses it with EPERM; adding a use here is what permits a new kind of access.
constexpr UPDATE_TMP_NAME_S kTmpNames[] = {
    {UPDATE_TMP_PACKAGE, UPDATE_PACK_TMP_PATH, C | R | D,
     "the fetch tools' argument, a cloud run's hand-in and the keyless hand-over's directory",
     false},
    {UPDATE_TMP_TOOL, UPDATE_TOOL_PATH, C | X | D,
     "the packaged tool and the flash applets run from there", true},
    {UPDATE_TMP_MEMUPDATE, UPDATE_MEMUPDATE_PATH, C | X,
     "the name the relocated tool runs under, by which a second start knows it", false},
    {UPDATE_TMP_SELF_TOOL, UPDATE_SELF_TOOL, R | X,
     "the device's own copy of the tool, put there by its start-up", false},
    {UPDATE_TMP_RATE, UPDATE_RATE_PATH, W | D, "the management software polls it", false},
    {UPDATE_TMP_DOWNLOAD_STAT, UPDATE_DOWNLOAD_STAT_PATH, W | R | D,
     "the management software polls it", false},
    {UPDATE_TMP_REBOOT_HELPER, UPDATE_REBOOT_HELPER_PATH, X,
     "the device's reboot helper, put there by the device", false},
    {UPDATE_TMP_LANGUAGE_CFG, UPDATE_LANGUAGE_CFG_FILE, C | D, "the device's loaders read it",
     false},
    {UPDATE_TMP_OEM_DIR, UPDATE_OEM_DIR, C | R | D, "the device's loaders read it", false},
    {UPDATE_TMP_LOGO, UPDATE_LOGO_TMP_PATH, C, "flash_tool's command names it", false},
    {UPDATE_TMP_RES_ARCHIVE, UPDATE_RES_ARCHIVE_PATH, C, "flash_tool's command names it", false},
    {UPDATE_TMP_SINGLE_UIMAGE, UPDATE_SINGLE_UIMAGE_PATH, C | R, kWhyFetched, false},
    {UPDATE_TMP_SINGLE_PROGRAM, UPDATE_SINGLE_PROGRAM_PATH, C | R, kWhyFetched, false},
    {UPDATE_TMP_SINGLE_ACTIVEX, UPDATE_SINGLE_ACTIVEX_PATH, C | R, kWhyFetched, false},
    {UPDATE_TMP_SINGLE_UBOOT, UPDATE_SINGLE_UBOOT_PATH, C | R, kWhyFetched, false},
    {UPDATE_TMP_SINGLE_SLAVE_UBOOT, UPDATE_SINGLE_SLAVE_UBOOT_PATH, C | R, kWhyFetched, false},
    {UPDATE_TMP_SINGLE_SLAVE_KERNEL, UPDATE_SINGLE_SLAVE_KERNEL_PATH, C | R, kWhyFetched, false},
    {UPDATE_TMP_SINGLE_SLAVE_PROGRAM, UPDATE_SINGLE_SLAVE_PROGRAM_PATH, C | R, kWhyFetched, false},
};
static_assert(sizeof(kTmpNames) / sizeof(kTmpNames[0]) == UPDATE_TMP_NAME_COUNT,
              "one row for each fixed name");

// The row count alone would not catch two swapped rows. Allowed and UPDATE_TmpName index the table
// by the enum value, so a swap would apply one path's permissions to another; this check turns
// that into a build error.
constexpr bool RowsInOrder() {
    for (size_t i = 0; i < UPDATE_TMP_NAME_COUNT; ++i) {
        if (kTmpNames[i].enName != static_cast<UPDATE_TMP_NAME_E>(i)) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "the rows follow UPDATE_TMP_NAME_E");

// The index of a word is the bit number of its use: UPDATE_TMP_READ is 1u << 2, so its word is at
// index 2.
constexpr const char* kUseWords[] = {"create", "rewrite", "read", "run", "remove"};

// The row of enName when it allows uUse, else nullptr with errno EPERM.
const UPDATE_TMP_NAME_S* Allowed(UPDATE_TMP_NAME_E enName, unsigned uUse) {
    // The range check must come before the table is indexed. The cast makes a negative value huge,
    // so the one comparison refuses it along with UPDATE_TMP_NAME_COUNT itself.
    if (static_cast<size_t>(enName) >= UPDATE_TMP_NAME_COUNT ||
        (kTmpNames[enName].uUses & uUse) == 0) {
        errno = EPERM;
        return nullptr;
    }
    return &kTmpNames[enName];
}

// True when pszPath names an entry of "/tmp" itself (not one further down,
// where the directory on the way decides who may change it).
bool IsDirectlyInTmp(const char* pszPath) {
    constexpr char kTmp[] = "/tmp/";
    if (strncmp(pszPath, kTmp, sizeof(kTmp) - 1) != 0) return false;
    const char* pszName = pszPath + sizeof(kTmp) - 1;
    // "/tmp/a" gives true; "/tmp/oem/x" gives false because of the second slash, and "/tmp/"
    // because no name follows.
    return pszName[0] != '\0' && strchr(pszName, '/') == nullptr;
}

int RemoveFixedName(const char* pszPath) {
    int iErr = PLATFORM_RemoveFixedName(pszPath);
    if (iErr == 0) return 0;
    errno = iErr;
    return -1;
}

}  // namespace

// The lock covers making the directory, not the later use of its path, so threads must be done
// with files in there before UPDATE_EndWorkDir runs.
const char* UPDATE_WorkDir() {
    std::lock_guard<std::mutex> lock(g_mtxWorkDir);
    if (g_stWorkDir.Made()) return g_stWorkDir.Path();
    if (g_stWorkDir.Make(UPDATE_WORK_DIR_TEMPLATE) != 0) {
        UPDATE_LOG("make %s failed, error: %s\n", UPDATE_WORK_DIR_TEMPLATE, strerror(errno));
        return nullptr;
    }
    return g_stWorkDir.Path();
}

int UPDATE_WorkPath(const char* pszName, char* pszOut, size_t ulSize) {
    const char* pszDir = UPDATE_WorkDir();
    if (!pszDir) return -1;
    int iLen = snprintf(pszOut, ulSize, "%s/%s", pszDir, pszName);
    // snprintf returns the length the whole text needs without its terminator, so a length equal
    // to ulSize is already too long. "/tmp/update-work.abcdef/busybox" has 31 characters and needs
    // a buffer of 32.
    return iLen < 0 || static_cast<size_t>(iLen) >= ulSize ? -1 : 0;
}

void UPDATE_EndWorkDir() {
    std::lock_guard<std::mutex> lock(g_mtxWorkDir);
    g_stWorkDir.Remove();
}

const UPDATE_TMP_NAME_S* UPDATE_TmpNames(size_t* pulCount) {
    if (pulCount) *pulCount = UPDATE_TMP_NAME_COUNT;
    return kTmpNames;
}

// No range check here, unlike in Allowed: enName must be below UPDATE_TMP_NAME_COUNT.
const UPDATE_TMP_NAME_S& UPDATE_TmpName(UPDATE_TMP_NAME_E enName) {
    return kTmpNames[enName];
}

const char* UPDATE_TmpUsesText(unsigned uUses, char* pszBuf, size_t ulSize) {
    if (ulSize == 0) return pszBuf;
    pszBuf[0] = '\0';
    size_t ulLen = 0;
    for (size_t i = 0; i < sizeof(kUseWords) / sizeof(kUseWords[0]); ++i) {
        if ((uUses & (1u << i)) == 0) continue;
        int iLen = snprintf(pszBuf + ulLen, ulSize - ulLen, "%s%s", ulLen ? "," : "", kUseWords[i]);
        // A word that does not fit ends the loop, and the part snprintf could write stays,
        // terminated. With 8 bytes, create and remove together give "create,".
        if (iLen < 0 || static_cast<size_t>(iLen) >= ulSize - ulLen) break;
        ulLen += static_cast<size_t>(iLen);
    }
    return pszBuf;
}

int UPDATE_TmpCreate(UPDATE_TMP_NAME_E enName, mode_t mode) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    if (!pstRow) return -1;
    // A staged name opened here would be visible while half written, so it has to go through
    // UPDATE_TmpStagePath and UPDATE_TmpPlace.
    if (pstRow->bStaged) {
        errno = EPERM;
        return -1;
    }
    return PLATFORM_CreateAfresh(pstRow->pszPath, mode);
}

const UPDATE_TMP_NAME_S* UPDATE_TmpFind(const char* pszPath) {
    if (!pszPath) return nullptr;
    for (const UPDATE_TMP_NAME_S& stRow : kTmpNames) {
        if (strcmp(stRow.pszPath, pszPath) == 0) return &stRow;
    }
    return nullptr;
}

int UPDATE_TmpCreateAt(const char* pszPath, mode_t mode) {
    const UPDATE_TMP_NAME_S* pstRow = UPDATE_TmpFind(pszPath);
    // The table is searched first because the fixed names also lie directly in "/tmp" and the next
    // check would refuse them all.
    if (pstRow) return UPDATE_TmpCreate(pstRow->enName, mode);
    if (IsDirectlyInTmp(pszPath)) {
        errno = EPERM;
        return -1;
    }
    return PLATFORM_CreateAfresh(pszPath, mode);
}

// Reports failure as an errno value, not as -1 like its neighbours. On the staged way
// UPDATE_TmpPlace removes the staged file itself when it fails, so nothing is left to clean up
// here.
int UPDATE_TmpCopyAfresh(UPDATE_TMP_NAME_E enName, const char* pszFrom, mode_t mode) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    if (!pstRow) return errno;
    if (!pstRow->bStaged) return PLATFORM_CopyAfresh(pszFrom, pstRow->pszPath, mode);
    char szStaged[PATH_MAX];
    if (UPDATE_TmpStagePath(enName, szStaged, sizeof(szStaged)) != 0) return errno ? errno : EIO;
    int iErr = PLATFORM_CopyAfresh(pszFrom, szStaged, mode);
    if (iErr != 0) return iErr;
    return UPDATE_TmpPlace(enName, szStaged) == 0 ? 0 : errno;
}

int UPDATE_TmpStagePath(UPDATE_TMP_NAME_E enName, char* pszOut, size_t ulSize) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    if (!pstRow) return -1;
    if (!pstRow->bStaged) {
        errno = EPERM;
        return -1;
    }
    // A path that does not fit makes UPDATE_WorkPath fail without a system error. Clearing errno
    // keeps an old value from being taken for the cause; UPDATE_TmpCopyAfresh turns the remaining
    // 0 into EIO.
    errno = 0;
    return UPDATE_WorkPath(strrchr(pstRow->pszPath, '/') + 1, pszOut, ulSize);
}

int UPDATE_TmpPlace(UPDATE_TMP_NAME_E enName, const char* pszStaged) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    // Starting from EPERM sends a refused name through the same cleanup as a failed rename, so the
    // staged file is gone after each failure.
    int iErr = EPERM;
    if (pstRow && pstRow->bStaged) {
        iErr = 0;
        // rename would succeed over a running program, since it only replaces the directory entry,
        // so this case needs its own check.
        if (PLATFORM_IsRunningExecutable(pstRow->pszPath)) iErr = ETXTBSY;
        if (iErr == 0 && rename(pszStaged, pstRow->pszPath) != 0) iErr = errno;
    }
    if (iErr != 0) {
        (void)unlink(pszStaged);
        // Set after unlink, which may overwrite errno.
        errno = iErr;
        return -1;
    }
    return 0;
}

int UPDATE_TmpMoveInto(UPDATE_TMP_NAME_E enName, const char* pszFrom) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    if (!pstRow) return -1;
    return rename(pszFrom, pstRow->pszPath);
}

int UPDATE_TmpMakeDir(UPDATE_TMP_NAME_E enName, mode_t mode) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    if (!pstRow) return -1;
    // An existing entry is no failure yet; the checks below decide whether it is acceptable. lstat
    // shows a link as a link, so it fails S_ISDIR. Mode 0755 passes and 0775 does not, which also
    // holds for a directory just made.
    if (mkdir(pstRow->pszPath, mode) != 0 && errno != EEXIST) return -1;
    struct stat st {};
    if (lstat(pstRow->pszPath, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int UPDATE_TmpRewrite(UPDATE_TMP_NAME_E enName, int iFlags, mode_t mode) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_REWRITE);
    if (!pstRow) return -1;
    return PLATFORM_OpenOwnFile(pstRow->pszPath, iFlags, mode);
}

int UPDATE_TmpOpenRead(UPDATE_TMP_NAME_E enName) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_READ);
    if (!pstRow) return -1;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is then checked
    // on the descriptor, so what was checked is what gets read.
    UniqueFd fd(open(pstRow->pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return fd.release();
}

// Needs the read use to look and, through UPDATE_TmpRemove, the remove use to clear what it
// rejects; UPDATE_TMP_PACKAGE lists both. A missing name gives false with nothing to remove.
bool UPDATE_TmpTakeHandedIn(UPDATE_TMP_NAME_E enName) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_READ);
    if (!pstRow) return false;
    struct stat st;
    if (lstat(pstRow->pszPath, &st) != 0) return false;
    if (S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    (void)UPDATE_TmpRemove(enName);
    return false;
}

bool UPDATE_TmpIsRunning(UPDATE_TMP_NAME_E enName) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_RUN);
    return pstRow && PLATFORM_IsRunningExecutable(pstRow->pszPath);
}

int UPDATE_TmpLinkAfresh(UPDATE_TMP_NAME_E enName, const char* pszTarget) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_CREATE);
    if (!pstRow) return -1;
    // unlink does not remove a directory, so one at the name makes this fail. If something takes
    // the name again before the next step, symlink fails with EEXIST instead of replacing it.
    if (unlink(pstRow->pszPath) != 0 && errno != ENOENT) return -1;
    return symlink(pszTarget, pstRow->pszPath);
}

bool UPDATE_TmpMayRun(UPDATE_TMP_NAME_E enName) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_RUN);
    return pstRow && PLATFORM_IsRootOnlyProgram(pstRow->pszPath);
}

int UPDATE_TmpRemove(UPDATE_TMP_NAME_E enName) {
    const UPDATE_TMP_NAME_S* pstRow = Allowed(enName, UPDATE_TMP_REMOVE);
    if (!pstRow) return -1;
    return RemoveFixedName(pstRow->pszPath);
}

int UPDATE_TmpRemoveAt(const char* pszPath) {
    const UPDATE_TMP_NAME_S* pstRow = UPDATE_TmpFind(pszPath);
    // A fixed name stays bound to its row: "/tmp/memupdate" is refused here too, and never reaches
    // the general removal below.
    if (pstRow) return UPDATE_TmpRemove(pstRow->enName);
    if (!pszPath || IsDirectlyInTmp(pszPath)) {
        errno = EPERM;
        return -1;
    }
    return RemoveFixedName(pszPath);
}
