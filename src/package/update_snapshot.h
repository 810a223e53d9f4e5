// The verified snapshot of a package, in tools built with signing keys: the
// one copy of the package's bytes that the check read and every later step
// reads (head, board list, table, checksum, extraction, writers, the
// hand-over), in a directory under "/tmp" that only root can enter.
//
// A package named by the user is read once, through one descriptor, into
// "Program.bin" of a fresh directory (mkdtemp: mode 0700, the tool's own,
// root's on the device), created exclusively with mode 0600, the signature's
// hash and the payload checksum taken from the same buffer. Nothing and
// nobody can change those bytes afterwards but root; the original path is
// never opened again. A downloaded package that nobody else can change is
// moved there instead of copied, and a handed-over tool takes the snapshot
// of the tool that launched it as it lies (UPDATE_IsPrivatePackage).
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "entry/update_records.h"

// The snapshot of one run, "Program.bin" in the run's private directory
// (UPDATE_WorkDir). The owner removes the package it made when it ends; the
// names the installation added go with the directory at the run's end; a
// snapshot taken over from the launching tool (szDir empty) is left to it.
class UPDATE_Snapshot {
  public:
    UPDATE_Snapshot() = default;
    ~UPDATE_Snapshot();
    UPDATE_Snapshot(const UPDATE_Snapshot&) = delete;
    UPDATE_Snapshot& operator=(const UPDATE_Snapshot&) = delete;

    // Names the package in the run's private directory (made when missing).
    // 0, or -1 after logging the system's error.
    int MakeDir();
    // Takes pszPath as the snapshot itself (a package that lies private).
    void TakeOver(const char* pszPath);

    const char* Path() const { return m_szPath; }
    const char* Dir() const { return m_szDir; }
    // The payload checksum the check's read found.
    uint32_t Crc() const { return m_ulCrc; }
    void SetCrc(uint32_t ulCrc) { m_ulCrc = ulCrc; }

  private:
    char m_szPath[UPDATE_PACKAGE_PATH_SIZE] = {};
    char m_szDir[UPDATE_PACKAGE_PATH_SIZE] = {};
    uint32_t m_ulCrc = 0;
};

// True when the file status is of a package nobody but root can change: a
// regular file owned by root, writable by nobody else, with at most
// ulMaxLinks names.
bool UPDATE_IsRootOnlyFile(const struct stat& stFile, nlink_t ulMaxLinks);

// True when pszBinFile lies as a snapshot does: its directory is owned by
// root with mode 0700 (no access for anybody else), in a directory that
// only root can change (or that is sticky, as "/tmp"), and the file passes
// UPDATE_IsRootOnlyFile with the one extra link of the installation's
// hand-over; and every directory and symbolic link on the way to it, as the
// name is given, is root's and unchangeable by anybody else
// (PLATFORM_IsRootOnlyDirectory), since the package is used by that name.
// Reads the status of the names only.
bool UPDATE_IsPrivatePackage(const char* pszBinFile);
