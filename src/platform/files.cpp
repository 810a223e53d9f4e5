#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/io.h"
#include "platform/owners.h"

namespace {

// As many links as the system itself follows in one lookup.
constexpr int kMaxLinks = 40;
constexpr size_t kCopyBufLen = 64 * 1024;

bool IsRootOnlyFile(const struct stat& stStat) {
    return S_ISREG(stStat.st_mode) && stStat.st_uid == 0 &&
           (stStat.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (stStat.st_mode & S_IXUSR) != 0;
}

// A directory whose entries nobody but root can add, remove or rename (or,
// with the sticky bit, only their owner, which must be root for every entry
// the walk takes).
bool IsSafeDir(const struct stat& stStat) {
    return S_ISDIR(stStat.st_mode) && stStat.st_uid == 0 &&
           ((stStat.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stStat.st_mode & S_ISVTX) != 0);
}

// Takes the first name off sRest (leading slashes skipped): false when no
// name is left.
bool NextName(std::string* psRest, std::string* psName) {
    size_t ulStart = psRest->find_first_not_of('/');
    if (ulStart == std::string::npos) return false;
    size_t ulEnd = psRest->find('/', ulStart);
    *psName =
        psRest->substr(ulStart, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulStart);
    *psRest = ulEnd == std::string::npos ? std::string() : psRest->substr(ulEnd);
    return true;
}

bool NothingLeft(const std::string& sRest) {
    return sRest.find_first_not_of('/') == std::string::npos;
}

}  // namespace

namespace {

int CreateAfresh(const char* pszPath, int iFlags, mode_t mode) {
    if (PLATFORM_IsRunningExecutable(pszPath)) {
        errno = ETXTBSY;
        return -1;
    }
    if (unlink(pszPath) != 0 && errno != ENOENT) return -1;
    return open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | iFlags, mode);
}

}  // namespace

int PLATFORM_CreateAfresh(const char* pszPath, mode_t mode) {
    return CreateAfresh(pszPath, 0, mode);
}

int PLATFORM_OpenOwnFile(const char* pszPath, int iFlags, mode_t mode) {
    const int iOpen = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | iFlags;
    // Without O_CREAT: a file of another owner in a sticky directory is
    // opened (or refused, where the kernel protects it) rather than created.
    UniqueFd fd(open(pszPath, iOpen));
    if (!fd && errno == ENOENT) fd.reset(open(pszPath, iOpen | O_CREAT | O_EXCL, mode));
    if (!fd && errno != EACCES) return -1;
    struct stat st {};
    if (fd && fstat(fd.get(), &st) != 0) return -1;
    if (fd && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (fd && st.st_nlink != 1) {
        errno = EMLINK;
        return -1;
    }
    if (!fd || st.st_uid != geteuid()) {
        // Somebody else's file: a new one of this process takes the name.
        if (!fd && (lstat(pszPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
            errno = EACCES;
            return -1;
        }
        return CreateAfresh(pszPath, iFlags, mode);
    }
    // Writes to the file block as writes to a file do.
    if (fcntl(fd.get(), F_SETFL, iFlags) != 0) return -1;
    return fd.release();
}

int PLATFORM_CopyAfresh(const char* pszFrom, const char* pszTo, mode_t mode) {
    UniqueFd fdFrom(open(pszFrom, O_RDONLY | O_CLOEXEC));
    if (!fdFrom) return errno;
    UniqueFd fdTo(PLATFORM_CreateAfresh(pszTo, mode));
    if (!fdTo) return errno;
    std::string sBuf(kCopyBufLen, '\0');
    int iErr = 0;
    for (;;) {
        errno = 0;
        ssize_t lGot = PLATFORM_ReadOnce(fdFrom.get(), &sBuf[0], sBuf.size());
        if (lGot == 0) break;
        if (lGot < 0 ||
            PLATFORM_WriteAll(fdTo.get(), sBuf.data(), static_cast<size_t>(lGot)) != lGot) {
            iErr = errno != 0 ? errno : EIO;
            break;
        }
    }
    // A program is run by its name once this returns: the copy is complete
    // and no descriptor for writing is left open on it.
    if (close(fdTo.release()) != 0 && iErr == 0) iErr = errno;
    if (iErr != 0) (void)unlink(pszTo);
    return iErr;
}

namespace {

// The walk of PLATFORM_IsRootOnlyProgram and PLATFORM_IsRootOnlyDirectory:
// the last name must be a program root alone can change, or with
// bDirectory a directory like every other on the way.
bool IsRootOnlyPath(const char* pszPath, bool bDirectory) {
    if (!pszPath || pszPath[0] != '/') return false;
    struct stat stStat {};
    if (lstat("/", &stStat) != 0 || !IsSafeDir(stStat)) return false;

    std::string sDir;  // the resolved directory walked so far; empty: "/"
    std::string sRest = pszPath;
    std::string sName;
    int iLinks = 0;
    while (NextName(&sRest, &sName)) {
        const bool bLast = NothingLeft(sRest);
        if (sName == "." || sName == "..") {
            if (bLast) return false;
            // sDir holds no link, so its parent is the text before its last
            // slash.
            if (sName == "..") sDir.erase(sDir.empty() ? 0 : sDir.rfind('/'));
            continue;
        }
        std::string sPath = sDir + "/" + sName;
        if (lstat(sPath.c_str(), &stStat) != 0) return false;
        if (S_ISLNK(stStat.st_mode)) {
            if (stStat.st_uid != 0 || ++iLinks > kMaxLinks) return false;
            char szTarget[PATH_MAX];
            ssize_t lLen = readlink(sPath.c_str(), szTarget, sizeof(szTarget));
            if (lLen <= 0 || static_cast<size_t>(lLen) >= sizeof(szTarget)) return false;
            std::string sTarget(szTarget, static_cast<size_t>(lLen));
            if (sTarget[0] == '/') sDir.clear();
            sRest = sTarget + sRest;
            continue;
        }
        if (bLast && !bDirectory) return IsRootOnlyFile(stStat);
        if (!IsSafeDir(stStat)) return false;
        if (bLast) return true;
        sDir = sPath;
    }
    return false;
}

}  // namespace

bool PLATFORM_IsRootOnlyProgram(const char* pszPath) {
    return IsRootOnlyPath(pszPath, false);
}

bool PLATFORM_IsRootOnlyDirectory(const char* pszPath) {
    return IsRootOnlyPath(pszPath, true);
}

bool PLATFORM_IsRunningExecutable(const char* pszPath) {
    struct stat stPath {};
    struct stat stSelf {};
    if (lstat(pszPath, &stPath) != 0 || !S_ISREG(stPath.st_mode)) return false;
    // The file opened, not the link looked at: what an emulator or a
    // restricted /proc shows for the link itself may be another file.
    UniqueFd fdSelf(open(PLATFORM_SELF_EXE, O_RDONLY | O_CLOEXEC));
    if (!fdSelf || fstat(fdSelf.get(), &stSelf) != 0) return false;
    return stPath.st_dev == stSelf.st_dev && stPath.st_ino == stSelf.st_ino;
}
