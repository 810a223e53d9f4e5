// The language list of the capability file: the first input byte chooses
// how many words are asked for (0 to 5), the rest is the comma-separated
// text. The words array has exactly that many entries, so a store past it
// is an ASan report; the set helpers then run on what was parsed.
#include <string.h>

#include "fuzz_support.h"
#include "oem/update_language.h"

namespace {

constexpr uint32_t kUntouched = 0xa5a5a5a5u;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    if (ulSize == 0) return 0;
    uint32_t ulMax = pData[0] % 6;
    std::string strText = fuzz::SplitAtNul(pData + 1, ulSize - 1, 2)[0];
    auto pszText = fuzz::CopyText(strText);
    std::unique_ptr<uint32_t[]> pulWords(new uint32_t[ulMax ? ulMax : 1]);
    for (uint32_t i = 0; i < ulMax; ++i) pulWords[i] = kUntouched;

    UPDATE_ParseLanguageList(pszText.get(), ulMax, pulWords.get());

    // One field per comma plus one; only the fields asked for are split off,
    // and the text changes only where such a field ends in a comma.
    size_t ulFields = 1;
    for (char c : strText) ulFields += c == ',';
    size_t ulSplit = 0;
    for (size_t i = 0; i < strText.size(); ++i) {
        if (pszText[i] == strText[i]) continue;
        FUZZ_CHECK(strText[i] == ',' && pszText[i] == '\0');
        ++ulSplit;
    }
    FUZZ_CHECK(ulSplit == (ulMax < ulFields ? ulMax : ulFields - 1));
    // Words without a field keep what they held.
    for (uint32_t i = static_cast<uint32_t>(ulFields); i < ulMax; ++i) {
        FUZZ_CHECK(pulWords[i] == kUntouched);
    }

    uint32_t aulSet[UPDATE_LANGUAGE_WORDS] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < ulMax && i < UPDATE_LANGUAGE_WORDS; ++i) aulSet[i] = pulWords[i];
    int iZero = UPDATE_IsAllZero(aulSet, UPDATE_LANGUAGE_WORDS);
    bool bAny = false;
    for (uint32_t ulCode = 0; ulCode < 256; ++ulCode) {
        uint8_t ucCode = static_cast<uint8_t>(ulCode);
        int iIn = UPDATE_IsLanguageSupported(aulSet, ucCode);
        FUZZ_CHECK(iIn == 0 || iIn == 1);
        if (ulCode >= UPDATE_LANGUAGE_CODES) FUZZ_CHECK(iIn == 0);
        bAny = bAny || iIn == 1;
        const char* pszName = UPDATE_GetLanguageName(ucCode);
        FUZZ_CHECK(pszName != nullptr && strlen(pszName) < sizeof(UPDATE_LANGUAGE_S::szName));
    }
    FUZZ_CHECK((iZero == 1) == !bAny);
    return 0;
}
