#include "platform/remove.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/owners.h"

namespace {

// Levels of subdirectories the walk enters; each holds one descriptor.
constexpr int kMaxDepth = 64;
// Passes over one directory's entries, and attempts at one name: another
// pass or attempt follows only when the names changed under the walk (an
// entry swapped between two of its steps, or entries added meanwhile).
constexpr int kMaxPasses = 8;
constexpr int kMaxTries = 8;

// A directory is only ever opened as itself: never through a symbolic link,
// and never blocking (a FIFO swapped in fails at once).
constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

constexpr const char* kAsideSuffix = ".aside.XXXXXX";

struct DirCloser {
    void operator()(DIR* pstDir) const {
        if (pstDir) closedir(pstDir);
    }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool IsDotName(const char* pszName) {
    return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0;
}

// Root's, and nobody else may add, remove or rename its entries.
bool IsRootOnlyDir(const struct stat& stStat) {
    return S_ISDIR(stStat.st_mode) && stStat.st_uid == 0 &&
           (stStat.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int RemoveAt(int iDirFd, dev_t devTree, const char* pszName, int iDepth);

// Empties the directory open at iFd, entry by entry, until a pass finds it
// empty. 0, or the errno value of the first entry that stayed.
int RemoveContents(int iFd, dev_t devTree, int iDepth) {
    if (iDepth > kMaxDepth) return ENAMETOOLONG;
    UniqueFd fdList(fcntl(iFd, F_DUPFD_CLOEXEC, 0));
    if (!fdList) return errno;
    UniqueDir pstDir(fdopendir(fdList.get()));
    if (!pstDir) return errno;
    fdList.release();
    for (int iPass = 0; iPass < kMaxPasses; ++iPass) {
        rewinddir(pstDir.get());
        bool bSeen = false;
        int iErr = 0;
        errno = 0;
        while (const struct dirent* pstEntry = readdir(pstDir.get())) {
            if (IsDotName(pstEntry->d_name)) continue;
            bSeen = true;
            int iRet = RemoveAt(iFd, devTree, pstEntry->d_name, iDepth + 1);
            if (iRet != 0 && iErr == 0) iErr = iRet;
            errno = 0;
        }
        if (errno != 0) return errno;
        if (iErr != 0) return iErr;
        // Names removed while the listing ran may hide others from it: done
        // only when a whole pass found nothing.
        if (!bSeen) return 0;
    }
    return ENOTEMPTY;
}

// Removes the directory open at iFd (the entry pszName of iDirFd): its
// entries, then the name itself.
int RemoveOpenDir(int iDirFd, int iFd, dev_t devTree, const char* pszName, int iDepth) {
    struct stat stStat {};
    if (fstat(iFd, &stStat) != 0) return errno;
    // A mount point: another file system is never entered.
    if (stStat.st_dev != devTree) return EXDEV;
    int iRet = RemoveContents(iFd, devTree, iDepth);
    if (iRet != 0) return iRet;
    if (unlinkat(iDirFd, pszName, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    return errno;
}

int RemoveAt(int iDirFd, dev_t devTree, const char* pszName, int iDepth) {
    int iErr = ENOTEMPTY;
    for (int iTry = 0; iTry < kMaxTries; ++iTry) {
        if (unlinkat(iDirFd, pszName, 0) == 0 || errno == ENOENT) return 0;
        // A directory (EISDIR; EPERM where the system says so for one).
        const int iUnlinkErr = errno;
        if (iUnlinkErr != EISDIR && iUnlinkErr != EPERM) return iUnlinkErr;
        UniqueFd fd(openat(iDirFd, pszName, kDirOpenFlags));
        if (!fd) {
            if (errno == ENOENT) return 0;
            // No directory (any more): a file that may not be unlinked, or
            // a name swapped for a link or a file since, unlinked next time.
            if (errno != ENOTDIR && errno != ELOOP) return errno;
            if (iUnlinkErr == EPERM) return EPERM;
            continue;
        }
        iErr = RemoveOpenDir(iDirFd, fd.get(), devTree, pszName, iDepth);
        // The walk emptied the directory it opened; the name may meanwhile
        // stand for another entry, taken apart next time.
        if (iErr != ENOTEMPTY && iErr != EEXIST && iErr != ENOTDIR) return iErr;
    }
    return iErr;
}

// Renames the directory pszName of iDirFd (in pszDir) to a fresh name beside
// it. mkdtemp makes that name, root's and empty, and the rename replaces it
// at once, so nothing of anybody else's is overwritten. 0, ENOTDIR when the
// name no longer names a directory, or the errno value.
int SetAside(int iDirFd, const std::string& sDir, const char* pszName) {
    std::string sAside = sDir + (sDir == "/" ? "" : "/") + pszName + kAsideSuffix;
    if (!mkdtemp(&sAside[0])) return errno;
    const char* pszAside = sAside.c_str() + sAside.rfind('/') + 1;
    if (renameat(iDirFd, pszName, iDirFd, pszAside) == 0) return 0;
    int iErr = errno;
    (void)unlinkat(iDirFd, pszAside, AT_REMOVEDIR);
    // A file or link over a directory: EISDIR.
    return iErr == EISDIR ? ENOTDIR : iErr;
}

}  // namespace

int PLATFORM_RemoveTreeAt(int iDirFd, const char* pszName) {
    struct stat stDir {};
    if (fstat(iDirFd, &stDir) != 0) return errno;
    return RemoveAt(iDirFd, stDir.st_dev, pszName, 0);
}

int PLATFORM_RemoveFixedName(const char* pszPath) {
    const std::string sPath = pszPath ? pszPath : "";
    const size_t ulSlash = sPath.rfind('/');
    if (sPath.empty() || sPath[0] != '/') return EINVAL;
    const std::string sDir = ulSlash == 0 ? std::string("/") : sPath.substr(0, ulSlash);
    const std::string sName = sPath.substr(ulSlash + 1);
    if (sName.empty() || IsDotName(sName.c_str())) return EINVAL;
    const char* pszName = sName.c_str();

    // The directory holding the name stays what it is while the name is
    // looked at and removed.
    if (!PLATFORM_IsRootOnlyDirectory(sDir.c_str())) return EPERM;
    UniqueFd fdDir(open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdDir) return errno;
    struct stat stDir {};
    if (fstat(fdDir.get(), &stDir) != 0) return errno;

    int iErr = ENOTEMPTY;
    for (int iTry = 0; iTry < kMaxTries; ++iTry) {
        UniqueFd fd(openat(fdDir.get(), pszName, kDirOpenFlags));
        if (!fd) {
            if (errno == ENOENT) return 0;
            if (errno != ENOTDIR && errno != ELOOP) return errno;
            // Not a directory: the name itself goes, whatever it names.
            if (unlinkat(fdDir.get(), pszName, 0) == 0 || errno == ENOENT) return 0;
            if (errno != EISDIR) return errno;
            continue;
        }
        struct stat stStat {};
        if (fstat(fd.get(), &stStat) != 0) return errno;
        if (stStat.st_dev != stDir.st_dev) return EXDEV;
        // What another user built is never walked.
        iErr = IsRootOnlyDir(stStat)
                   ? RemoveOpenDir(fdDir.get(), fd.get(), stDir.st_dev, pszName, 0)
                   : SetAside(fdDir.get(), sDir, pszName);
        if (iErr != ENOTEMPTY && iErr != EEXIST && iErr != ENOTDIR && iErr != ENOENT) return iErr;
    }
    return iErr;
}
