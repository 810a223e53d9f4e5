// What a package says about itself, read from one descriptor.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "package/update_pack.h"
#include "package/update_sign.h"

namespace pack {

// What a package says about itself. bTable: the head and a table were read
// (else sWhy says why); bReadable: also a stated checksum, the computed one
// and the whole table inside the file (else sWhy says why).
struct PackView {
    bool bTable = false;
    bool bReadable = false;
    std::string sWhy;
    uint64_t ullSize = 0;  // the file's size
    UPDATE_PACK_HEAD_S stHead{};
    std::vector<std::string> vHeadFields;
    bool bStatedCrc = false;
    uint32_t ulStatedCrc = 0;
    uint32_t ulCount = 0;            // the table's count
    UPDATE_FILE_TABLE_S stTable;     // the entries that lie inside the file
    std::vector<uint32_t> vPastEnd;  // positions whose bytes run past the end of the file
    bool bComputed = false;
    uint32_t ulComputedCrc = 0;
    UPDATE_SIGN_PASS_S stPass;  // the same read: signature block and hash
};

std::vector<std::string> Split(std::string_view sv);

// Reads the package open on fd (an input of OpenInput); with bDigest also
// every byte, for the checksum and the signature.
PackView Inspect(int fd, const InputFile& stInput, bool bDigest = true);

// Opens and reads pszPkg; -1 with the message given (status 2) when it
// cannot be read or is no package (bReadable, or bTable with bTableOnly).
int ReadPackage(const char* pszPkg, bool bTableOnly, InputFile* pstInput, PackView* pstView);

std::string DescribeSignature(const PackView& stView);

std::string EntryName(const UPDATE_FILE_S& stFile);

// Whether the entry's bytes lie whole inside a file of ullSize bytes.
bool EntryInFile(const UPDATE_FILE_S& stFile, uint64_t ullSize);

}  // namespace pack
