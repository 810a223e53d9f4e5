// The installation passes that need no flash: the hand-over to a package's
// own tool, its refusal of a corrupted package, and a pass without images.
// Each runs in a private /tmp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "entry/update_param.h"
#include "entry/update_progress.h"
#include "flash/update_layout.h"
#include "package/update_comm.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package_fixture.h"
#include "private_dirs.h"

namespace {

using pkgfix::Exists;
using pkgfix::ReadAll;
using pkgfix::WriteAll;

// The package's tool: records its arguments and whether the package was
// kept reachable under the pass's link, then removes the package as a
// finished update does.
const char* kTool =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > /tmp/launched\n"
    "[ -f /tmp/lnAll.bin ] && echo linked >> /tmp/launched\n"
    "rm -f /tmp/Program.bin\n"
    "exit 0\n";

std::string ToolPackage(const std::string& sTool = kTool) {
    pkgfix::Package stPack;
    stPack.vEntries = {{pkgfix::POS_KERNEL, std::string(3000, 'k')}, {pkgfix::POS_TOOL, sTool}};
    return stPack.Build();
}

struct PassRun {
    UPDATE_PARAM_S stParam{};
    UPDATE_FILE_TABLE_S stTable;
    UPDATE_TYPE_REQ_S stReq{};

    explicit PassRun(uint16_t usUpdateType, uint16_t usForce, const char* pszBinFile) {
        EXPECT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
        stParam.usUpdateType = usUpdateType;
        stParam.usForceFlag = usForce;
        stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszBinFile, &stTable.ulFileCount));
        EXPECT_NE(stTable.pstFileStruct, nullptr);
        stReq.pstParam = &stParam;
        stReq.pszBinFile = pszBinFile;
        stReq.pstFileStruct = stTable.pstFileStruct.get();
        stReq.ulFileCount = stTable.ulFileCount;
    }
};

uint32_t PackageCrc(const std::string& sPack) {
    return UPDATE_PackCrcUpdate(reinterpret_cast<const uint8_t*>(sPack.data()) + 4096,
                                static_cast<uint32_t>(sPack.size() - 4096), 0xFFFFFFFFu);
}

}  // namespace

TEST(HandOver, AllPassRunsThePackagesToolOnTheSamePackage) {
    struct Case {
        uint16_t usForce;
        const char* pszWords;
    };
    for (const Case& c : {Case{0, "all\n-w\n"}, Case{1, "all\n-f\n-w\n"}}) {
        EXPECT_EQ(RunInPrivateDirs(
                      {"/tmp"},
                      [&c] {
                          std::string sPack = ToolPackage();
                          WriteAll("/tmp/Program.bin", sPack);
                          PassRun stRun(0xe3, c.usForce, "/tmp/Program.bin");
                          stRun.stReq.ulCrc = PackageCrc(sPack);
                          testing::internal::CaptureStdout();
                          int iRet = UPDATE_UpdateByType(&stRun.stReq);
                          std::string sOut = testing::internal::GetCapturedStdout();
                          EXPECT_EQ(iRet, 0) << sOut;
                          // Started on the package's directory with the
                          // image word of the mask without bit 6.
                          EXPECT_EQ(ReadAll("/tmp/launched"),
                                    std::string("update\n-local\n/tmp/\n") + c.pszWords +
                                        "-loop\nlinked\n");
                          EXPECT_EQ(ReadAll("/tmp/busybox"), kTool);
                          // The link took the package's name again.
                          EXPECT_EQ(ReadAll("/tmp/Program.bin"), sPack);
                          EXPECT_FALSE(Exists("/tmp/lnAll.bin"));
                          EXPECT_EQ(ReadAll("/tmp/update_rate.log"), "20");
                          EXPECT_NE(sOut.find("Launch update cmd (/tmp/busybox update -local "
                                              "/tmp/ all "),
                                    std::string::npos)
                              << sOut;
                      }),
                  0)
            << "force " << c.usForce;
    }
}

TEST(HandOver, CorruptedPackageNeverStartsItsToolAlsoWhenForced) {
    for (uint16_t usForce : {0, 1}) {
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [usForce] {
                                       std::string sPack = ToolPackage();
                                       uint32_t ulCrc = PackageCrc(sPack);
                                       sPack[4096 + 10] ^= 0x20;  // in the kernel image
                                       WriteAll("/tmp/Program.bin", sPack);
                                       PassRun stRun(0xe3, usForce, "/tmp/Program.bin");
                                       stRun.stReq.ulCrc = ulCrc;
                                       testing::internal::CaptureStdout();
                                       int iRet = UPDATE_UpdateByType(&stRun.stReq);
                                       std::string sOut = testing::internal::GetCapturedStdout();
                                       EXPECT_EQ(iRet, -4);
                                       EXPECT_EQ(sOut,
                                                 "update check crc failed.\n"
                                                 "update All.bin failed! ulRet=-4\n");
                                       EXPECT_FALSE(Exists("/tmp/busybox"));
                                       EXPECT_FALSE(Exists("/tmp/launched"));
                                       EXPECT_FALSE(Exists("/tmp/lnAll.bin"));
                                   }),
                  0)
            << "force " << usForce;
    }
}

TEST(HandOver, ExistingLinkIsLeftAloneAndNotRenamedBack) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   std::string sPack = ToolPackage();
                                   WriteAll("/tmp/Program.bin", sPack);
                                   WriteAll("/tmp/lnAll.bin", "stale");
                                   PassRun stRun(0xe3, 0, "/tmp/Program.bin");
                                   stRun.stReq.ulCrc = PackageCrc(sPack);
                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateByType(&stRun.stReq), 0);
                                   testing::internal::GetCapturedStdout();
                                   EXPECT_EQ(ReadAll("/tmp/lnAll.bin"), "stale");
                                   // The tool removed the package; nothing brought it back.
                                   EXPECT_FALSE(Exists("/tmp/Program.bin"));
                               }),
              0);
}

TEST(HandOver, EachSinglePassIsHandedOverWithItsOwnWord) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // Records every start, keeps the package.
                                   std::string sTool =
                                       "#!/bin/sh\necho \"$@\" >> /tmp/launched\nexit 0\n";
                                   std::string sPack = ToolPackage(sTool);
                                   WriteAll("/tmp/Program.bin", sPack);
                                   PassRun stRun(0x43, 0, "/tmp/Program.bin");
                                   stRun.stReq.ulCrc = PackageCrc(sPack);
                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateByType(&stRun.stReq), 0);
                                   testing::internal::GetCapturedStdout();
                                   EXPECT_EQ(ReadAll("/tmp/launched"),
                                             "update -local /tmp/ uImage -w -loop\n"
                                             "update -local /tmp/ program -w -loop\n");
                                   EXPECT_EQ(ReadAll("/tmp/Program.bin"), sPack);
                                   EXPECT_FALSE(Exists("/tmp/lnuImage.bin"));
                                   EXPECT_FALSE(Exists("/tmp/lnProgram.bin"));
                               }),
              0);
}

TEST(InstallPackage, PassWithoutImagesProvidesBusyboxAndReportsEveryRow) {
    struct Case {
        bool bSelfTool;  // "/tmp/update" present
        const char* pszWhat;
    };
    // The copy is made from the running test program (which the private
    // /tmp keeps at its path), wherever the build tree lies: the tool reads
    // its own path whole, however deep it is.
    const std::string sSelf = ReadAll("/proc/self/exe");
    ASSERT_FALSE(sSelf.empty());
    for (const Case& c :
         {Case{true, "link to /tmp/update"}, Case{false, "copy of the running tool"}}) {
        EXPECT_EQ(RunInPrivateDirs(
                      {"/tmp"},
                      [&c, &sSelf] {
                          // No tool in the package: bit 6 installs here.
                          pkgfix::Package stPack;
                          stPack.vEntries = {{pkgfix::POS_KERNEL, "k"}};
                          std::string sPack = stPack.Build();
                          WriteAll("/tmp/Program.bin", sPack);
                          if (c.bSelfTool) WriteAll("/tmp/update", "#!/bin/sh\n", 0755);
                          mkdir("/tmp/oem", 0755);
                          WriteAll("/tmp/oem/old", "x");
                          PassRun stRun(0x40, 0, "/tmp/Program.bin");
                          stRun.stReq.ulCrc = PackageCrc(sPack);
                          stRun.stReq.ulType = 0x40;
                          stRun.stReq.pszTypeName = "Update.bin";
                          UPDATE_LINK_S stLink{};
                          testing::internal::CaptureStdout();
                          int iRet = UPDATE_InstallPackage(&stRun.stReq, &stLink);
                          std::string sOut = testing::internal::GetCapturedStdout();
                          EXPECT_EQ(iRet, 0) << sOut;
                          EXPECT_EQ(stLink.ulLinked, 0u);
                          EXPECT_FALSE(Exists("/tmp/oem"));
                          EXPECT_EQ(access("/tmp/busybox", R_OK | X_OK), 0);
                          char szTarget[64] = {0};
                          ssize_t lLen = readlink("/tmp/busybox", szTarget, sizeof(szTarget) - 1);
                          if (c.bSelfTool) {
                              EXPECT_EQ(std::string(szTarget, lLen > 0 ? lLen : 0), "/tmp/update");
                          } else {
                              EXPECT_LT(lLen, 0);
                              EXPECT_TRUE(ReadAll("/tmp/busybox") == sSelf);
                              EXPECT_EQ(sOut.find("read update link failed"), std::string::npos)
                                  << sOut;
                          }
                          // The rows' progress and the slave board's follow each
                          // other; the last is the slave program's.
                          EXPECT_EQ(ReadAll("/tmp/update_rate.log"), "95");
                          EXPECT_EQ(sOut.find("update uImage"), std::string::npos) << sOut;
                      }),
                  0)
            << c.pszWhat;
    }
}

TEST(InstallPackage, PositionsPastAShortTableReadAsAbsent) {
    // Three entries only: the update tool (8) and the customization archive
    // (10) lie past the table and must read as length 0, never past it.
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   pkgfix::Package stPack;
                                   stPack.ulCount = 3;
                                   stPack.vEntries = {{2, "c"}};
                                   std::string sPack = stPack.Build();
                                   WriteAll("/tmp/Program.bin", sPack);
                                   WriteAll("/tmp/update", "#!/bin/sh\n", 0755);
                                   PassRun stRun(0x40, 0, "/tmp/Program.bin");
                                   ASSERT_EQ(stRun.stTable.ulFileCount, 3u);
                                   stRun.stReq.ulCrc = PackageCrc(sPack);
                                   stRun.stReq.ulType = 0x40;
                                   stRun.stReq.pszTypeName = "Update.bin";
                                   UPDATE_LINK_S stLink{};
                                   testing::internal::CaptureStdout();
                                   int iRet = UPDATE_InstallPackage(&stRun.stReq, &stLink);
                                   testing::internal::GetCapturedStdout();
                                   EXPECT_EQ(iRet, 0);
                                   EXPECT_EQ(stLink.ulLinked, 0u) << "no tool, no hand-over";
                                   EXPECT_FALSE(Exists("/tmp/custom.zip"));
                               }),
              0);
}
