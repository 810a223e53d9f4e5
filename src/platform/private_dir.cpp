#include "platform/private_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/remove.h"
#include "platform/text.h"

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
        const char* pszName = strrchr(m_szPath, '/');
        struct stat stName {};
        struct stat stHeld {};
        // Only the directory this process made goes by the name (nobody
        // else can rename or replace a directory of root's in a sticky
        // directory), taken apart by the one removal that never follows.
        if (pszName && fstatat(m_iParentFd, pszName + 1, &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstat(m_iFd, &stHeld) == 0 && stName.st_dev == stHeld.st_dev &&
            stName.st_ino == stHeld.st_ino) {
            (void)PLATFORM_RemoveTreeAt(m_iParentFd, pszName + 1);
        }
    }
    close(m_iFd);
    close(m_iParentFd);
    m_iFd = -1;
    m_iParentFd = -1;
    m_szPath[0] = '\0';
}
