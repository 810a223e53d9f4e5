// The compatibility and upgrade decision: may this package be installed on
// this device? Reads the package's version head and compatibility list (both
// cut in place at their '$' separators) and the device's own identity.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "entry/update_records.h"
#include "package/update_pack.h"

// The two texts have the sizes of the package front region:
// UPDATE_PACK_HEAD_LEN and UPDATE_PACK_COMPAT_LEN.

// Names of the compatibility list that are examined, and how many leading
// characters of a name and of the board type take part in the comparison.
constexpr uint32_t UPDATE_COMPAT_MAX_NAMES = 64;
constexpr size_t UPDATE_COMPAT_NAME_CHARS = 19;

// Size of a version text of the head and of the two the decision records.
constexpr size_t UPDATE_VERSION_TEXT_SIZE = 129;

// The fields of a version head, each cut to its size minus one.
struct UPDATE_HEAD_FIELDS_S {
    uint32_t ulFieldNum;                        // fields present in the head (all, not only four)
    char szInnerVer[UPDATE_VERSION_TEXT_SIZE];  // 1: the package's inner version
    char szSecond[33];                          // 2: carried, not interpreted
    char szPubVer[UPDATE_VERSION_TEXT_SIZE];    // 3: the package's public version
    char szCrc[17];                             // 4: payload checksum as decimal text
};

// Cuts the head of ulHeadSize bytes in place: every '$' up to the end of the
// text (a NUL or the end of the buffer) becomes NUL, so that afterwards the
// head reads as its first field. A field follows each '$', an empty one
// included. Fills pstFields (zeroed first) with the first four fields.
void UPDATE_CutHead(char* szHead, size_t ulHeadSize, UPDATE_HEAD_FIELDS_S* pstFields);

// The checksum field as a number: decimal, leading blanks and a sign
// accepted, conversion ends at the first non-digit, no digits give 0, 64-bit
// signed arithmetic; the low 32 bits are the checksum.
uint32_t UPDATE_ParseHeadCrc(const char* pszCrcText);

// 0 when pszBoardType agrees with one of the first 64 names of the list in
// its first 19 characters, -1 when not ("Board type is not compatible.\n").
// The '$' after each name examined becomes NUL; later names stay untouched.
// The list ends at its NUL or after ulListSize bytes.
[[nodiscard]] int UPDATE_CheckCompatible(char* szCompatList, const char* pszBoardType,
                                         size_t ulListSize = UPDATE_PACK_COMPAT_LEN);

// The two texts a decision hands to the boot-environment check of the same
// run: the device's inner version and the package's public version (empty
// when the head has fewer than three fields).
struct UPDATE_DECIDED_S {
    char szInnerVersion[UPDATE_VERSION_TEXT_SIZE] = {};
    char szImagePubVersion[UPDATE_VERSION_TEXT_SIZE] = {};
};

// The decision. szHead is the 256-byte version head and szCompatList the
// 1792-byte compatibility list; both are cut in place. *puCrcNum receives
// the head's checksum when the head has a fourth field and keeps its value
// otherwise. Records the device's inner version and the package's public
// version in *pstDecided.
// 0: install; -2: the version file cannot be read or the package is not
// newer (unless forced); -3: the board type is not on the list (even forced).
[[nodiscard]] int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char* szHead, char* szCompatList,
                                          uint32_t* puCrcNum, UPDATE_DECIDED_S* pstDecided);

// What the decision knows of the device. A null board type or public
// version is one the caller does not know: that test is not made.
struct UPDATE_DEVICE_IDENTITY_S {
    const char* pszBoardType;         // as "/proc/board_type" names it
    const char* pszPubVersion;        // "PUB:" of the version file
    std::string_view svInnerVersion;  // "INN:" of the version file
};

// The decision of UPDATE_CheckUpdateValid on a device identity the caller
// read: the same results, messages and recorded texts.
[[nodiscard]] int UPDATE_DecideUpdate(uint16_t usForceFlag, char* szHead, char* szCompatList,
                                      uint32_t* puCrcNum, const UPDATE_DEVICE_IDENTITY_S& stDevice,
                                      UPDATE_DECIDED_S* pstDecided);
