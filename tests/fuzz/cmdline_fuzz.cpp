// The update command line: an argument vector made of the input split at
// its NUL bytes (argument 0 is the program name), parsed into a cleared
// request record; then the address check, the package names and the words of
// a handed-over request, all built from what the parse produced.
#include <string.h>

#include "acquire/update_replace.h"
#include "entry/update_main.h"
#include "entry/update_param.h"
#include "flash/update_layout.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxArgs = 64;

template <size_t N>
bool Terminated(const char (&szText)[N]) {
    return memchr(szText, '\0', N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    if (UPDATE_InitPartLayout(&g_pstPartLayout) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::vector<std::string> vWords = fuzz::SplitAtNul(pData, ulSize, kMaxArgs - 1);
    std::vector<std::unique_ptr<char[]>> vOwned;
    vOwned.push_back(fuzz::CopyText("update"));
    for (const std::string& strWord : vWords) vOwned.push_back(fuzz::CopyText(strWord));
    std::vector<char*> vArgv;
    for (auto& p : vOwned) vArgv.push_back(p.get());
    vArgv.push_back(nullptr);
    int32_t lArgc = static_cast<int32_t>(vOwned.size());

    auto pstParam = std::make_unique<UPDATE_PARAM_S>();
    memset(pstParam.get(), 0, sizeof(UPDATE_PARAM_S));
    std::unique_ptr<char[]> pszExtra(new char[UPDATE_EXTRA_WORDS_SIZE]());

    int32_t lRet = UPDATE_ParseArgs(lArgc, vArgv.data(), pstParam.get(), pszExtra.get());
    FUZZ_CHECK(lRet == 0 || lRet == -1);
    FUZZ_CHECK(memchr(pszExtra.get(), '\0', UPDATE_EXTRA_WORDS_SIZE) != nullptr);
    if (lRet == 0) FUZZ_CHECK(pszExtra[0] == '\0');
    // The argument vector is only read.
    for (size_t i = 0; i < vWords.size(); ++i)
        FUZZ_CHECK(strcmp(vArgv[i + 1], vWords[i].c_str()) == 0);

    const UPDATE_PARAM_S& stParam = *pstParam;
    FUZZ_CHECK(Terminated(stParam.szRemote) && Terminated(stParam.szUser) &&
               Terminated(stParam.szPassword) && Terminated(stParam.szPath) &&
               Terminated(stParam.szCloudUrl));
    FUZZ_CHECK(stParam.usQueryType == UPDATE_QUERY_INNER_VERSION ||
               stParam.usQueryType == UPDATE_QUERY_VERSION ||
               stParam.usQueryType == UPDATE_QUERY_HELP);
    FUZZ_CHECK(
        stParam.usTransType == UPDATE_TRANS_TFTP || stParam.usTransType == UPDATE_TRANS_FTP ||
        stParam.usTransType == UPDATE_TRANS_LOCAL || stParam.usTransType == UPDATE_TRANS_CLOUD);
    // Only the layout's image types and the first-level bit are ever set.
    FUZZ_CHECK((stParam.usUpdateType & ~(g_pstPartLayout->ulImageMask | UPDATE_FIRST_LEVEL_BIT)) ==
               0);
    FUZZ_CHECK(stParam.usFixValue <= 1 && stParam.usRebootFlag <= 1);

    int32_t lRemote = UPDATE_CheckRemote(pstParam.get());
    FUZZ_CHECK(lRemote == 0 || lRemote == -1);

    std::unique_ptr<char[]> pszRemoteName(new char[UPDATE_PACKAGE_PATH_SIZE]);
    std::unique_ptr<char[]> pszLocalPath(new char[UPDATE_PACKAGE_PATH_SIZE]);
    UPDATE_MakePackagePath(pstParam.get(), pszRemoteName.get(), pszLocalPath.get());
    FUZZ_CHECK(memchr(pszRemoteName.get(), '\0', UPDATE_PACKAGE_PATH_SIZE) != nullptr);
    FUZZ_CHECK(memchr(pszLocalPath.get(), '\0', UPDATE_PACKAGE_PATH_SIZE) != nullptr);

    constexpr size_t kOutSize = 512;
    std::unique_ptr<char[]> pszOut(new char[kOutSize]());
    UPDATE_EncodeRelaunchPara(pstParam.get(), pszExtra.get(), pszOut.get(), kOutSize);
    UPDATE_EncodeOptions(stParam.usForceFlag, stParam.usRebootFlag, pszOut.get(), kOutSize);
    FUZZ_CHECK(memchr(pszOut.get(), '\0', kOutSize) != nullptr);

    // The argument vector of the hand-over: the fixed head, the directory as
    // one argument, every word as one argument of its own, "-loop" last.
    ArgVector stLaunch = UPDATE_LaunchArgs(stParam.szPath, pszOut.get());
    FUZZ_CHECK(stLaunch.Size() >= 5);
    FUZZ_CHECK(stLaunch[1] == "update" && stLaunch[2] == "-local" && stLaunch[3] == stParam.szPath);
    FUZZ_CHECK(stLaunch[stLaunch.Size() - 1] == "-loop");
    std::string strJoined;
    for (size_t i = 4; i + 1 < stLaunch.Size(); ++i) {
        FUZZ_CHECK(!stLaunch[i].empty() && stLaunch[i].find(' ') == std::string::npos);
        strJoined += stLaunch[i] + " ";
    }
    std::string strWords;
    for (std::string_view svOut(pszOut.get()); !svOut.empty();) {
        size_t ulEnd = svOut.find(' ');
        if (ulEnd != 0) strWords += std::string(svOut.substr(0, ulEnd)) + " ";
        if (ulEnd == std::string_view::npos) break;
        svOut.remove_prefix(ulEnd + 1);
    }
    FUZZ_CHECK(strJoined == strWords);
    return 0;
}
