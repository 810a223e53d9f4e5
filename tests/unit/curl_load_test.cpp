// Loading libcurl for the cloud download: the first soname that loads and
// has the five calls gives the table; when none does, the loader's reason
// for every name is logged and there is no table. Each case runs in a
// forked child: a table once taken stays for the rest of the process.
#include <gtest/gtest.h>

#include <string>

#include "acquire/update_curl.h"
#include "private_dirs.h"

namespace {

// The console output of one load from the given names, and its table.
std::string LoadFrom(std::initializer_list<const char*> names, const UPDATE_CURL_API_S** ppstApi) {
    testing::internal::CaptureStdout();
    *ppstApi = UPDATE_LoadCurlFrom(names.begin(), names.size());
    return testing::internal::GetCapturedStdout();
}

bool Complete(const UPDATE_CURL_API_S* pstApi) {
    return pstApi && pstApi->pfnEasyInit && pstApi->pfnEasySetopt && pstApi->pfnEasyPerform &&
           pstApi->pfnEasyGetinfo && pstApi->pfnEasyCleanup;
}

}  // namespace

TEST(CurlLoad, NoLoadableNameGivesNoTableAndNamesEveryLibraryTried) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      const UPDATE_CURL_API_S* pstApi = nullptr;
                      std::string sOut = LoadFrom({"libcurl-absent.so.4", "libc.so.6"}, &pstApi);
                      EXPECT_EQ(pstApi, nullptr);
                      // The absent file and a library without the
                      // calls, each with the loader's reason.
                      EXPECT_NE(sOut.find("Fail to load libcurl-absent.so.4: "
                                          "libcurl-absent.so.4: cannot open"),
                                std::string::npos)
                          << sOut;
                      EXPECT_NE(sOut.find("Fail to load libc.so.6: "), std::string::npos) << sOut;
                      EXPECT_NE(sOut.find("curl_easy_init"), std::string::npos) << sOut;
                      // A later call tries again and fails the same way.
                      EXPECT_EQ(LoadFrom({"libcurl-absent.so.4"}, &pstApi),
                                sOut.substr(0, sOut.find('\n') + 1));
                      EXPECT_EQ(pstApi, nullptr);
                  }),
              0);
}

TEST(CurlLoad, TheFirstLoadableNameGivesTheTableSilently) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      const UPDATE_CURL_API_S* pstApi = nullptr;
                      EXPECT_EQ(LoadFrom({"libcurl-absent.so.4", "libcurl.so.4"}, &pstApi), "");
                      ASSERT_TRUE(Complete(pstApi));
                      // The table works: a handle is made and freed.
                      CURL* pstCurl = pstApi->pfnEasyInit();
                      ASSERT_NE(pstCurl, nullptr);
                      pstApi->pfnEasyCleanup(pstCurl);
                      // Taken once, the table stays.
                      EXPECT_EQ(UPDATE_LoadCurl(), pstApi);
                  }),
              0);
}

TEST(CurlLoad, TheToolsOwnNamesLoadOnTheBuildMachine) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   testing::internal::CaptureStdout();
                                   const UPDATE_CURL_API_S* pstApi = UPDATE_LoadCurl();
                                   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
                                   EXPECT_TRUE(Complete(pstApi));
                               }),
              0);
}
