// The customization archive's member check on arbitrary bytes: the member
// listing never reads outside the archive (an exact-size heap copy), and the
// check accepts exactly the archives whose members all unpack below the
// target directory.
#include "fuzz_support.h"
#include "oem/update_zip.h"

namespace {

// The member rule stated independently: not empty, no NUL, no leading
// separator, no ".." component ('/' and '\\' both separate).
bool IsSafeName(std::string_view sv) {
    if (sv.empty() || sv.find('\0') != std::string_view::npos) return false;
    if (sv.front() == '/' || sv.front() == '\\') return false;
    for (;;) {
        size_t ulSep = sv.find_first_of("/\\");
        if (sv.substr(0, ulSep) == "..") return false;
        if (ulSep == std::string_view::npos) return true;
        sv.remove_prefix(ulSep + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::unique_ptr<char[]> pArchive(new char[ulSize ? ulSize : 1]);
    if (ulSize) memcpy(pArchive.get(), pData, ulSize);
    std::string_view svArchive(pArchive.get(), ulSize);

    std::vector<UPDATE_ZIP_MEMBER_S> vMembers;
    int iList = UPDATE_ListZipMembers(svArchive, &vMembers);
    int iCheck = UPDATE_CheckZipArchive(svArchive);
    FUZZ_CHECK(iList == 0 || iList == -1);
    FUZZ_CHECK(iCheck == 0 || iCheck == -1);
    if (iList != 0) {
        FUZZ_CHECK(iCheck == -1);
    } else {
        bool bSafe = true;
        for (const UPDATE_ZIP_MEMBER_S& stMember : vMembers) {
            bSafe = bSafe && IsSafeName(stMember.strName) && IsSafeName(stMember.strLocalName) &&
                    !stMember.bSymlink;
        }
        FUZZ_CHECK((iCheck == 0) == bSafe);
    }
    // The name rule itself, on the raw bytes as one name.
    FUZZ_CHECK(UPDATE_IsSafeMemberName(svArchive) == IsSafeName(svArchive));
    return 0;
}
