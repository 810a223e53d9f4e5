// Version codes: the parser and the comparison on two arbitrary texts (the
// input split at its first NUL: package code, device code).
#include <string.h>

#include "fuzz_support.h"
#include "package/ver_cmp.h"

namespace {

void CheckParse(const char* pszVer) {
    UPDATE_VERSION_S stVer{};
    int32_t lValid = UPDATE_ParseVersion(pszVer, &stVer);
    FUZZ_CHECK(lValid == 0 || lValid == 1);
    FUZZ_CHECK(stVer.ulCFlag == 0 || stVer.ulCFlag == 1);
    // Both texts always end inside their fields, valid code or not.
    FUZZ_CHECK(stVer.szType[sizeof(stVer.szType) - 1] == '\0');
    FUZZ_CHECK(stVer.szValue[sizeof(stVer.szValue) - 1] == '\0');
    if (lValid == 1) FUZZ_CHECK(strchr("013452", stVer.szValue[0]) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::vector<std::string> vPieces = fuzz::SplitAtNul(pData, ulSize, 2);
    auto pszImage = fuzz::CopyText(vPieces[0]);
    auto pszBoard = fuzz::CopyText(vPieces.size() > 1 ? vPieces[1] : std::string());

    CheckParse(pszImage.get());
    CheckParse(pszBoard.get());

    int32_t lCmp = UPDATE_CompareVersion(pszImage.get(), pszBoard.get());
    FUZZ_CHECK(lCmp >= -1 && lCmp <= 1);

    // A code compared with itself: 1 for a test code, else equal (0), valid
    // or not.
    size_t ulLen = strnlen(pszImage.get(), UPDATE_VERSION_TEXT_MAX);
    bool bTest = ulLen > 0 && pszImage[ulLen - 1] == 'T';
    FUZZ_CHECK(UPDATE_CompareVersion(pszImage.get(), pszImage.get()) == (bTest ? 1 : 0));

    // Nothing beyond the first 128 characters counts.
    if (strlen(pszImage.get()) >= UPDATE_VERSION_TEXT_MAX) {
        auto pszLonger = fuzz::CopyText(std::string(pszImage.get()) + "T");
        FUZZ_CHECK(UPDATE_CompareVersion(pszLonger.get(), pszBoard.get()) == lCmp);
    }
    return 0;
}
