#include "package/update_snapshot.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "entry/update_log.h"
#include "entry/update_tmp_names.h"
#include "package/update_pack.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// The hand-over keeps the package under one more name in its directory.
constexpr nlink_t kSnapshotMaxLinks = 2;

// The directory part of a path ("." when it has none).
std::string DirOf(const std::string& sPath) {
    size_t ulSlash = sPath.rfind('/');
    if (ulSlash == std::string::npos) return ".";
    if (ulSlash == 0) return "/";
    return sPath.substr(0, ulSlash);
}

bool IsRootDir(const struct stat& stDir) {
    return S_ISDIR(stDir.st_mode) && stDir.st_uid == 0;
}

}  // namespace

UPDATE_Snapshot::~UPDATE_Snapshot() {
    if (m_szDir[0] == '\0') return;
    // The run's private directory holds only what this run put there.
    if (unlink(m_szPath) != 0 && errno != ENOENT) {
        UPDATE_LOG_ONLY("remove %s failed, error: %s\n", m_szPath, strerror(errno));
    }
}

int UPDATE_Snapshot::MakeDir() {
    const char* pszDir = UPDATE_WorkDir();
    if (!pszDir) return -1;
    PLATFORM_CopyText(m_szDir, pszDir);
    PLATFORM_CopyText(m_szPath, std::string(pszDir) + "/" + UPDATE_PACK_NAME);
    return 0;
}

void UPDATE_Snapshot::TakeOver(const char* pszPath) {
    PLATFORM_CopyText(m_szPath, pszPath);
}

bool UPDATE_IsRootOnlyFile(const struct stat& stFile, nlink_t ulMaxLinks) {
    return S_ISREG(stFile.st_mode) && stFile.st_uid == 0 &&
           (stFile.st_mode & (S_IWGRP | S_IWOTH)) == 0 && stFile.st_nlink >= 1 &&
           stFile.st_nlink <= ulMaxLinks;
}

bool UPDATE_IsPrivatePackage(const char* pszBinFile) {
    // The package is used by the name given: nobody else may be able to
    // change what a directory or link on that way leads to.
    if (!PLATFORM_IsRootOnlyDirectory(DirOf(pszBinFile).c_str())) return false;
    char szReal[PATH_MAX] = {};
    if (!realpath(pszBinFile, szReal)) return false;
    std::string sFile(szReal);
    std::string sDir = DirOf(sFile);
    std::string sParent = DirOf(sDir);
    struct stat stFile {};
    struct stat stDir {};
    struct stat stParent {};
    if (lstat(sFile.c_str(), &stFile) != 0 || lstat(sDir.c_str(), &stDir) != 0 ||
        lstat(sParent.c_str(), &stParent) != 0) {
        return false;
    }
    if (!IsRootDir(stDir) || (stDir.st_mode & 07777) != 0700) return false;
    // Nobody else may put another directory in its place.
    const bool bParentSafe =
        (stParent.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stParent.st_mode & S_ISVTX) != 0;
    if (!IsRootDir(stParent) || !bParentSafe) return false;
    return UPDATE_IsRootOnlyFile(stFile, kSnapshotMaxLinks);
}
