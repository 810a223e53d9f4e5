// The decision's text handling: the input is a board type, a NUL, then the
// 256 bytes of a version head and the 1792 bytes of a compatibility list
// (each in a buffer of exactly that size, zero-filled where the input ends,
// so neither needs a NUL of its own). The head cutting, its checksum field
// and the compatibility test are checked against the rules stated
// independently.
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.h"
#include "package/update_decide.h"

namespace {

std::string_view Bounded(const char* p, size_t ulSize) {
    return std::string_view(p, strnlen(p, ulSize));
}

// The text split at every '$' (a '$' at the end gives a last, empty piece).
std::vector<std::string> SplitDollar(std::string_view sv) {
    std::vector<std::string> v;
    for (;;) {
        size_t ulAt = sv.find('$');
        v.emplace_back(sv.substr(0, ulAt));
        if (ulAt == std::string_view::npos) return v;
        sv.remove_prefix(ulAt + 1);
    }
}

template <size_t N>
bool CutTo(const char (&szField)[N], const std::string& strPiece) {
    return memchr(szField, '\0', N) != nullptr && strPiece.compare(0, N - 1, szField) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::vector<std::string> vPieces = fuzz::SplitAtNul(pData, ulSize, 2);
    auto pszBoard = fuzz::CopyText(vPieces[0]);
    std::string strRest = vPieces.size() > 1 ? vPieces[1] : std::string();
    std::string strHeadBytes = strRest.substr(0, UPDATE_PACK_HEAD_LEN);
    std::string strListBytes = strRest.size() > UPDATE_PACK_HEAD_LEN
                                   ? strRest.substr(UPDATE_PACK_HEAD_LEN, UPDATE_PACK_COMPAT_LEN)
                                   : std::string();

    // Head cutting.
    std::unique_ptr<char[]> pszHead(new char[UPDATE_PACK_HEAD_LEN]());
    memcpy(pszHead.get(), strHeadBytes.data(), strHeadBytes.size());
    std::string_view svHeadText = Bounded(pszHead.get(), UPDATE_PACK_HEAD_LEN);
    std::vector<std::string> vFields = SplitDollar(svHeadText);
    size_t ulHeadText = svHeadText.size();
    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(pszHead.get(), UPDATE_PACK_HEAD_LEN, &stFields);
    FUZZ_CHECK(stFields.ulFieldNum == vFields.size());
    for (size_t i = 0; i < UPDATE_PACK_HEAD_LEN; ++i) {
        char cWas = i < strHeadBytes.size() ? strHeadBytes[i] : '\0';
        char cWant = i < ulHeadText && cWas == '$' ? '\0' : cWas;
        FUZZ_CHECK(pszHead[i] == cWant);
    }
    FUZZ_CHECK(CutTo(stFields.szInnerVer, vFields[0]));
    FUZZ_CHECK(CutTo(stFields.szSecond, vFields.size() > 1 ? vFields[1] : std::string()));
    FUZZ_CHECK(CutTo(stFields.szPubVer, vFields.size() > 2 ? vFields[2] : std::string()));
    FUZZ_CHECK(CutTo(stFields.szCrc, vFields.size() > 3 ? vFields[3] : std::string()));

    // The checksum field: decimal with blanks and a sign, low 32 bits.
    uint32_t ulCrc = UPDATE_ParseHeadCrc(stFields.szCrc);
    FUZZ_CHECK(ulCrc == static_cast<uint32_t>(strtoll(stFields.szCrc, nullptr, 10)));

    // Compatibility test.
    std::unique_ptr<char[]> pszList(new char[UPDATE_PACK_COMPAT_LEN]());
    memcpy(pszList.get(), strListBytes.data(), strListBytes.size());
    std::string_view svListText = Bounded(pszList.get(), UPDATE_PACK_COMPAT_LEN);
    std::vector<std::string> vNames = SplitDollar(svListText);
    size_t ulExamined = 0;
    bool bMatch = false;
    while (ulExamined < vNames.size() && ulExamined < UPDATE_COMPAT_MAX_NAMES && !bMatch) {
        std::string strName = vNames[ulExamined++].substr(0, UPDATE_COMPAT_NAME_CHARS);
        // An empty board type matches no name, not even an empty one.
        bMatch = pszBoard.get()[0] != '\0' &&
                 strncmp(pszBoard.get(), strName.c_str(), UPDATE_COMPAT_NAME_CHARS) == 0;
    }
    size_t ulListText = svListText.size();
    int iRet = UPDATE_CheckCompatible(pszList.get(), pszBoard.get(), UPDATE_PACK_COMPAT_LEN);
    FUZZ_CHECK(iRet == (bMatch ? 0 : -1));
    // Only the '$' after each examined name becomes NUL.
    size_t ulCutEnd = 0;
    for (size_t i = 0; i < ulExamined; ++i) ulCutEnd += vNames[i].size() + 1;
    for (size_t i = 0; i < UPDATE_PACK_COMPAT_LEN; ++i) {
        char cWas = i < strListBytes.size() ? strListBytes[i] : '\0';
        char cWant = i < ulListText && i < ulCutEnd && cWas == '$' ? '\0' : cWas;
        FUZZ_CHECK(pszList[i] == cWant);
    }
    return 0;
}
