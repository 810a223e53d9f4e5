// A directory of this process's own in a directory others can write (such
// as "/tmp"): made with mkdtemp (mode 0700, the process's owner's), held by
// a descriptor, and emptied and removed through descriptors when the owner
// ends, so that nothing another user put anywhere can redirect the removal.
#pragma once

#include <limits.h>
#include <sys/types.h>

class PLATFORM_PrivateDir {
  public:
    PLATFORM_PrivateDir() = default;
    ~PLATFORM_PrivateDir() { Remove(); }
    PLATFORM_PrivateDir(const PLATFORM_PrivateDir&) = delete;
    PLATFORM_PrivateDir& operator=(const PLATFORM_PrivateDir&) = delete;

    // Makes the directory from pszTemplate (an absolute path ending in
    // "XXXXXX"). 0, or -1 with errno set.
    int Make(const char* pszTemplate);
    // Removes what is in the directory and the directory itself, through the
    // descriptors taken when it was made; only in the process that made it
    // (a forked child leaves it to its parent).
    void Remove();

    bool Made() const { return m_iFd >= 0; }
    const char* Path() const { return m_szPath; }
    int Fd() const { return m_iFd; }

  private:
    char m_szPath[PATH_MAX] = {};
    int m_iFd = -1;        // the directory
    int m_iParentFd = -1;  // the directory it lies in
    pid_t m_iPid = -1;     // the process that made it
};
