// What a package says about itself, read as the board reads it.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "package/update_pack.h"
#include "package/update_sign.h"

namespace pack {

// What a package says about itself; bReadable false when it is none.
struct PackView {
    bool bReadable = false;
    UPDATE_PACK_HEAD_S stHead{};
    std::vector<std::string> vHeadFields;
    bool bStatedCrc = false;
    uint32_t ulStatedCrc = 0;
    UPDATE_FILE_TABLE_S stTable;
    uint32_t ulShown = 0;  // entries that lie inside the file
    bool bComputed = false;
    uint32_t ulComputedCrc = 0;
    UPDATE_SIGN_PASS_S stPass;  // the same read: signature block and hash
};

std::vector<std::string> Split(std::string_view sv);

PackView Inspect(const char* pszPkg);

std::string DescribeSignature(const PackView& stView);

std::string EntryName(const UPDATE_FILE_S& stFile);

}  // namespace pack
