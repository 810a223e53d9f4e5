// The device capability file through Mini-XML: the input is written to a
// private scratch file and read as the capability file. A success hands out
// a default that is in the set; a failure leaves both outputs untouched.
#include <string.h>

#include "fuzz_support.h"
#include "oem/update_language.h"

// Mini-XML 3.3.1 leaks the element it had begun when mxmlLoadFile fails on
// some malformed documents (for example a bare '<' and a line end) and
// returns null: nothing is handed out that the caller could free. The tree
// of every load that succeeds is owned and deleted by the code under test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libmxml.so.1\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    fuzz::ScratchFile::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    fuzz::ScratchFile& stFile = fuzz::ScratchFile::Get();
    stFile.Write(pData, ulSize);

    constexpr uint32_t kUntouched = 0x5a5a5a5au;
    uint32_t aulSet[UPDATE_LANGUAGE_WORDS] = {kUntouched, kUntouched, kUntouched, kUntouched};
    uint8_t ucDefault = 0x77;
    int iRet = UPDATE_GetXmlLanguageFrom(stFile.Path(), aulSet, &ucDefault);
    FUZZ_CHECK(iRet == 0 || iRet == -1);
    if (iRet != 0) {
        for (uint32_t ulWord : aulSet) FUZZ_CHECK(ulWord == kUntouched);
        FUZZ_CHECK(ucDefault == 0x77);
        return 0;
    }
    FUZZ_CHECK(ucDefault < UPDATE_LANGUAGE_CODES);
    FUZZ_CHECK(UPDATE_IsLanguageSupported(aulSet, ucDefault) == 1);
    std::string strCfg = UPDATE_FormatLanguageCfg(aulSet, ucDefault);
    FUZZ_CHECK(strCfg.compare(0, 4, "@@\r\n") == 0);
    FUZZ_CHECK(strCfg.size() >= 4 && strCfg.compare(strCfg.size() - 4, 4, "$$\r\n") == 0);
    FUZZ_CHECK(strCfg.find("DEFAULT_LANGUAGE:") != std::string::npos);
    FUZZ_CHECK(strCfg.find("SUPPORT_LANGUAGE:") != std::string::npos);
    return 0;
}
