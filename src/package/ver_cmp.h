// Public version codes: parsing into a compatibility class and an ordering
// key, and the comparison that decides whether a package is newer.
#pragma once

#include <stdint.h>

// Longest version text examined; the codes live in zero-filled fields of
// 129 bytes, so a text is never read beyond this many characters.
constexpr uint32_t UPDATE_VERSION_TEXT_MAX = 128;

struct UPDATE_VERSION_S {
    char szType[6];    // compatibility class, 5 characters
    char szValue[10];  // ordering key, 9 characters
    uint32_t ulCFlag;  // 1 when a 'C' segment follows position 5 or the P segment
};

// Fills pstVer from pszVer. Returns 1 for a valid code, 0 for an invalid one
// (the results may then be partly filled). The caller clears ulCFlag; the
// parser only ever sets it to 1.
int32_t UPDATE_ParseVersion(const char* pszVer, UPDATE_VERSION_S* pstVer);

// 1: install the package (newer, or a test code ending in 'T');
// 0: equal, or one code invalid; -1: null argument, other Type, or older.
int32_t UPDATE_CompareVersion(const char* pszImageVer, const char* pszBoardVer);
