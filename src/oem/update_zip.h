// Listing and checking the members of a zip archive before it is unpacked.
// The listing reads the archive's own end record and central directory, so
// it does not depend on the output format of any tool.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

struct UPDATE_ZIP_MEMBER_S {
    std::string strName;       // name in the central directory
    std::string strLocalName;  // name in the member's own local header
    bool bSymlink = false;     // stored as a symbolic link by a Unix archiver
};

// Reads the member list of the archive bytes. 0 with the members when the end
// record, the central directory and every local header it points to are
// complete and consistent; -1 for anything else (truncated, multi-volume or
// zip64 archives, entries out of bounds). Never reads outside svArchive.
int UPDATE_ListZipMembers(std::string_view svArchive, std::vector<UPDATE_ZIP_MEMBER_S>* pvMembers);

// True when an archive member name unpacks below the target directory: not
// empty, no NUL byte, not absolute, and no ".." component ('/' and '\\' both
// count as separators, as some unpackers treat them alike).
bool UPDATE_IsSafeMemberName(std::string_view svName);

// 0 when the archive can be listed and every member is safe to unpack (safe
// names in both directories, no symbolic links) and, with svTop, lies in
// the directory svTop of the target (svTop itself or a name below it);
// -1 otherwise.
int UPDATE_CheckZipArchive(std::string_view svArchive, std::string_view svTop = {});

// UPDATE_CheckZipArchive on the file at pszPath; -1 when it cannot be read.
int UPDATE_CheckZipFile(const char* pszPath, std::string_view svTop = {});
