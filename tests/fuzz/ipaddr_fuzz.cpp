// The server address check on an arbitrary text (the input up to its first
// NUL), against the rule stated independently: only digits and dots, four
// dot-separated groups of one to three digits each.
#include "entry/update_param.h"
#include "fuzz_support.h"

namespace {

bool IsDottedForm(std::string_view sv) {
    if (sv.find_first_not_of("0123456789.") != std::string_view::npos) return false;
    size_t ulGroups = 0;
    for (;;) {
        size_t ulDot = sv.find('.');
        std::string_view svGroup = sv.substr(0, ulDot);
        if (svGroup.empty() || svGroup.size() > 3) return false;
        ++ulGroups;
        if (ulDot == std::string_view::npos) break;
        sv.remove_prefix(ulDot + 1);
    }
    return ulGroups == 4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::string strAddr = fuzz::SplitAtNul(pData, ulSize, 2)[0];
    auto pszAddr = fuzz::CopyText(strAddr);
    int32_t lRet = UPDATE_CheckIpAddr(pszAddr.get());
    FUZZ_CHECK(lRet == 0 || lRet == -1);
    FUZZ_CHECK((lRet == 0) == IsDottedForm(strAddr));
    return 0;
}
