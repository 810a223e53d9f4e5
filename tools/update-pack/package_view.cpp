#include "package_view.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "package/update_sign_key.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace pack {

std::vector<std::string> Split(std::string_view sv) {
    std::vector<std::string> v;
    size_t ulStart = 0;
    for (;;) {
        size_t ulDollar = sv.find('$', ulStart);
        v.emplace_back(
            sv.substr(ulStart, ulDollar == std::string_view::npos ? sv.npos : ulDollar - ulStart));
        if (ulDollar == std::string_view::npos) return v;
        ulStart = ulDollar + 1;
    }
}

PackView Inspect(const char* pszPkg) {
    PackView stView;
    UniqueFd fd(open(pszPkg, O_RDONLY));
    if (!fd) return stView;
    struct stat stSt;
    if (fstat(fd.get(), &stSt) != 0 || !S_ISREG(stSt.st_mode) ||
        stSt.st_size < static_cast<off_t>(UPDATE_PACK_PAYLOAD_OFFSET)) {
        return stView;
    }
    if (pread(fd.get(), &stView.stHead, sizeof(stView.stHead), 0) !=
        static_cast<ssize_t>(sizeof(stView.stHead))) {
        return stView;
    }
    // Texts without a NUL end at their buffer's end.
    std::string_view svHead(stView.stHead.szHead, PLATFORM_TextLen(stView.stHead.szHead));
    stView.vHeadFields = Split(svHead);
    if (stView.vHeadFields.size() >= 4) {
        const std::string& sCrc = stView.vHeadFields[3];
        char* pszEnd = nullptr;
        errno = 0;
        unsigned long long ullCrc = strtoull(sCrc.c_str(), &pszEnd, 10);
        if (!sCrc.empty() && sCrc[0] >= '0' && sCrc[0] <= '9' && *pszEnd == '\0' && errno == 0 &&
            ullCrc <= UINT32_MAX) {
            stView.bStatedCrc = true;
            stView.ulStatedCrc = static_cast<uint32_t>(ullCrc);
        }
    }
    stView.stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszPkg, &stView.stTable.ulFileCount));
    if (!stView.stTable.pstFileStruct) return stView;
    uint64_t ullFits =
        (static_cast<uint64_t>(stSt.st_size) - UPDATE_PACK_TABLE_OFFSET) / sizeof(UPDATE_FILE_S);
    stView.ulShown = static_cast<uint32_t>(
        ullFits < stView.stTable.ulFileCount ? ullFits : stView.stTable.ulFileCount);
    stView.bComputed = UPDATE_SignDigest(fd.get(), &stView.stPass) == 0;
    stView.ulComputedCrc = stView.stPass.ulCrc;
    stView.bReadable =
        stView.bStatedCrc && stView.bComputed && stView.ulShown == stView.stTable.ulFileCount;
    return stView;
}

std::string DescribeSignature(const PackView& stView) {
    switch (stView.stPass.enState) {
        case UPDATE_SIGN_PRESENT: {
            char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
            UPDATE_FormatKeyId(stView.stPass.stBlock.aucKeyId, szKeyId);
            return std::string("key ") + szKeyId;
        }
        case UPDATE_SIGN_UNSIGNABLE:
            return "none (a table of " + std::to_string(stView.stTable.ulFileCount) +
                   " entries leaves no room for one)";
        case UPDATE_SIGN_NONE:
            break;
    }
    return "none";
}

std::string EntryName(const UPDATE_FILE_S& stFile) {
    return std::string(stFile.szFileName, PLATFORM_TextLen(stFile.szFileName));
}

}  // namespace pack
