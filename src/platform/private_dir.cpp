#include "platform/private_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/text.h"

namespace {

// Empties the directory at iDirFd, descending into directories this process
// made there (nobody else can put anything in a directory of mode 0700) and
// never following a link.
void EmptyDir(int iDirFd) {
    int iListFd = dup(iDirFd);
    if (iListFd < 0) return;
    DIR* pstDir = fdopendir(iListFd);
    if (!pstDir) {
        close(iListFd);
        return;
    }
    rewinddir(pstDir);
    for (struct dirent* pstEntry = readdir(pstDir); pstEntry; pstEntry = readdir(pstDir)) {
        const char* pszName = pstEntry->d_name;
        if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) continue;
        if (unlinkat(iDirFd, pszName, 0) == 0 || errno != EISDIR) continue;
        int iSubFd = openat(iDirFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (iSubFd < 0) continue;
        EmptyDir(iSubFd);
        close(iSubFd);
        (void)unlinkat(iDirFd, pszName, AT_REMOVEDIR);
    }
    closedir(pstDir);
}

}  // namespace

int PLATFORM_PrivateDir::Make(const char* pszTemplate) {
    Remove();
    std::string sPath(pszTemplate);
    size_t ulSlash = sPath.rfind('/');
    if (ulSlash == std::string::npos || sPath.size() >= sizeof(m_szPath)) {
        errno = EINVAL;
        return -1;
    }
    std::string sParent = ulSlash == 0 ? "/" : sPath.substr(0, ulSlash);
    int iParentFd = open(sParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iParentFd < 0) return -1;
    if (!mkdtemp(&sPath[0])) {
        int iErr = errno;
        close(iParentFd);
        errno = iErr;
        return -1;
    }
    // Taken through the parent's descriptor by its new name: the directory
    // just made, as nobody else can rename a directory of this process in a
    // sticky directory.
    int iFd = openat(iParentFd, sPath.c_str() + ulSlash + 1,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0) {
        int iErr = errno;
        (void)unlinkat(iParentFd, sPath.c_str() + ulSlash + 1, AT_REMOVEDIR);
        close(iParentFd);
        errno = iErr;
        return -1;
    }
    PLATFORM_CopyText(m_szPath, sPath);
    m_iFd = iFd;
    m_iParentFd = iParentFd;
    m_iPid = getpid();
    return 0;
}

void PLATFORM_PrivateDir::Remove() {
    if (m_iFd < 0) return;
    if (getpid() == m_iPid) {
        EmptyDir(m_iFd);
        const char* pszName = strrchr(m_szPath, '/');
        struct stat stName {};
        struct stat stHeld {};
        // Only the directory this process made goes by the name.
        if (pszName && fstatat(m_iParentFd, pszName + 1, &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstat(m_iFd, &stHeld) == 0 && stName.st_dev == stHeld.st_dev &&
            stName.st_ino == stHeld.st_ino) {
            (void)unlinkat(m_iParentFd, pszName + 1, AT_REMOVEDIR);
        }
    }
    close(m_iFd);
    close(m_iParentFd);
    m_iFd = -1;
    m_iParentFd = -1;
    m_szPath[0] = '\0';
}
