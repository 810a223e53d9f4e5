// The installation passes that need no flash: the hand-over to a package's
// own tool, its refusal of a corrupted package, a pass without images, and
// the partition rows run through a recording writer. Each runs in a private
// /tmp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "entry/update_log.h"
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
    "[ -f /tmp/update-work.*/lnAll.bin ] && echo linked >> /tmp/launched\n"
    "rm -f /tmp/Program.bin\n"
    "exit 0\n";

// Builds a package with 3000 bytes of kernel and a tool script. Having a tool at POS_TOOL is what
// makes a pass with bit 6 hand over to it instead of installing here.
std::string ToolPackage(const std::string& sTool = kTool) {
    pkgfix::Package stPack;
    stPack.vEntries = {{pkgfix::POS_KERNEL, std::string(3000, 'k')}, {pkgfix::POS_TOOL, sTool}};
    return stPack.Build();
}

// Holds what one pass needs and ties it together. stReq keeps plain pointers into stParam, stTable
// and the caller's path, so the object must stay in place and outlive the call, and must not be
// copied. The package file has to exist before construction, because the constructor reads its
// table.
struct PassRun {
    UPDATE_PARAM_S stParam{};
    UPDATE_FILE_TABLE_S stTable;
    UPDATE_TYPE_REQ_S stReq{};

    explicit PassRun(uint16_t usUpdateType, uint16_t usForce, const char* pszBinFile) {
        // EXPECT is used throughout because gtest's ASSERT macros return from the function and
        // can't be used in a constructor.
        EXPECT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
        stParam.usUpdateType = usUpdateType;
        stParam.usForceFlag = usForce;
        // The table passes into the owning pointer, and the same call fills in the count that
        // belongs to it.
        stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszBinFile, &stTable.ulFileCount));
        EXPECT_NE(stTable.pstFileStruct, nullptr);
        stReq.pstParam = &stParam;
        stReq.pszBinFile = pszBinFile;
        // Only lent to the request; stTable still frees it.
        stReq.pstFileStruct = stTable.pstFileStruct.get();
        stReq.ulFileCount = stTable.ulFileCount;
    }
};

uint32_t PackageCrc(const std::string& sPack) {
    // The first 4096 bytes are left out, and the sum starts at 0xFFFFFFFF and is used as returned,
    // with no final inversion. The package must be longer than 4096 bytes, or the unsigned
    // subtraction would wrap.
    return UPDATE_PackCrcUpdate(reinterpret_cast<const uint8_t*>(sPack.data()) + 4096,
                                static_cast<uint32_t>(sPack.size() - 4096), 0xFFFFFFFFu);
}

}  // namespace

TEST(HandOver, AllPassRunsThePackagesToolOnTheSamePackage) {
    struct Case {
        uint16_t usForce;
        const char* pszWords;
    };
    // The forced pass differs by one word, "-f", which comes before "-w".
    for (const Case& c : {Case{0, "all\n-w\n"}, Case{1, "all\n-f\n-w\n"}}) {
        EXPECT_EQ(RunInPrivateDirs(
                      {"/tmp"},
                      [&c] {
                          std::string sPack = ToolPackage();
                          WriteAll("/tmp/Program.bin", sPack);
                          // 0xe3 has bits 0, 1, 5, 6 and 7 set. Taking away bit 6, the hand-over,
                          // leaves 0xa3, for which the tool is given "all".
                          PassRun stRun(0xe3, c.usForce, "/tmp/Program.bin");
                          // The checksum is left at 0 by the constructor, so each test sets the
                          // expected value itself.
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
                          // The tool is taken out of the package byte for byte and run under the
                          // name busybox.
                          EXPECT_EQ(ReadAll("/tmp/busybox"), kTool);
                          // The link took the package's name again.
                          EXPECT_EQ(ReadAll("/tmp/Program.bin"), sPack);
                          EXPECT_FALSE(Exists("/tmp/lnAll.bin"));
                          // The stub tool writes no rate of its own, so the 20 comes from the
                          // handing side.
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
                                       // Taken before the damage, so it is the sum of the intact
                                       // package.
                                       uint32_t ulCrc = PackageCrc(sPack);
                                       // Offset 4096 + 10 lies in the range the checksum covers.
                                       // Flipping the one bit 0x20 turns a 'k' of the image into
                                       // 'K', so the size and the table stay intact and the
                                       // checksum alone can notice.
                                       sPack[4096 + 10] ^= 0x20;  // in the kernel image
                                       WriteAll("/tmp/Program.bin", sPack);
                                       PassRun stRun(0xe3, usForce, "/tmp/Program.bin");
                                       stRun.stReq.ulCrc = ulCrc;
                                       testing::internal::CaptureStdout();
                                       int iRet = UPDATE_UpdateByType(&stRun.stReq);
                                       std::string sOut = testing::internal::GetCapturedStdout();
                                       // Forcing changes neither the result nor the messages.
                                       EXPECT_EQ(iRet, -4);
                                       EXPECT_EQ(sOut,
                                                 "update check crc failed.\n"
                                                 "update All.bin failed! ulRet=-4\n");
                                       // Neither the tool, its traces nor the second name exist,
                                       // so the check comes before anything is extracted.
                                       EXPECT_FALSE(Exists("/tmp/busybox"));
                                       EXPECT_FALSE(Exists("/tmp/launched"));
                                       EXPECT_FALSE(Exists("/tmp/lnAll.bin"));
                                   }),
                  0)
            << "force " << usForce;
    }
}

// Beside a package in /tmp the second name lies in the run's private
// directory: a file at "/tmp/lnAll.bin" is somebody else's, left alone, and
// the package comes back all the same.
TEST(HandOver, AFileInTmpAtTheLinksOldNameIsLeftAloneAndThePackageComesBack) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   std::string sPack = ToolPackage();
                                   WriteAll("/tmp/Program.bin", sPack);
                                   // Placed before the pass: a link can't be created at a name
                                   // already taken, so a pass that still used this path would fail
                                   // or have to remove the file.
                                   WriteAll("/tmp/lnAll.bin", "stale");
                                   PassRun stRun(0xe3, 0, "/tmp/Program.bin");
                                   stRun.stReq.ulCrc = PackageCrc(sPack);
                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateByType(&stRun.stReq), 0);
                                   testing::internal::GetCapturedStdout();
                                   EXPECT_EQ(ReadAll("/tmp/lnAll.bin"), "stale");
                                   // The tool removed the package; its second
                                   // name took the package's name again.
                                   EXPECT_EQ(ReadAll("/tmp/Program.bin"), sPack);
                               }),
              0);
}

// One mask with two images leads to two separate starts of the tool.
TEST(HandOver, EachSinglePassIsHandedOverWithItsOwnWord) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // Records every start, keeps the package.
                                   std::string sTool =
                                       "#!/bin/sh\necho \"$@\" >> /tmp/launched\nexit 0\n";
                                   // This tool appends to its record, so both starts stay visible,
                                   // and it leaves the package in place, unlike the default one.
                                   std::string sPack = ToolPackage(sTool);
                                   WriteAll("/tmp/Program.bin", sPack);
                                   // 0x43 is bit 6 with bits 0 and 1. The hand-over bit gives no
                                   // word of its own, bit 0 gives "uImage" and bit 1 "program",
                                   // started in that order.
                                   PassRun stRun(0x43, 0, "/tmp/Program.bin");
                                   stRun.stReq.ulCrc = PackageCrc(sPack);
                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateByType(&stRun.stReq), 0);
                                   testing::internal::GetCapturedStdout();
                                   EXPECT_EQ(ReadAll("/tmp/launched"),
                                             "update -local /tmp/ uImage -w -loop\n"
                                             "update -local /tmp/ program -w -loop\n");
                                   // Here the package was never removed, and giving up the second
                                   // names must leave it as it was.
                                   EXPECT_EQ(ReadAll("/tmp/Program.bin"), sPack);
                                   // Each start has a second name made from its own word, and
                                   // neither may be left behind.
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
    // An empty read would let the later comparison pass against an empty copy.
    ASSERT_FALSE(sSelf.empty());
    for (const Case& c :
         {Case{true, "link to /tmp/update"}, Case{false, "copy of the running tool"}}) {
        EXPECT_EQ(RunInPrivateDirs(
                      {"/tmp"},
                      [&c, &sSelf] {
                          // No tool in the package: bit 6 installs here.
                          pkgfix::Package stPack;
                          // The kernel is there on purpose: it is in the package but not in the
                          // mask, so it must stay unwritten.
                          stPack.vEntries = {{pkgfix::POS_KERNEL, "k"}};
                          std::string sPack = stPack.Build();
                          WriteAll("/tmp/Program.bin", sPack);
                          // Executable mode is needed because the access check below follows the
                          // link and tests the target's rights.
                          if (c.bSelfTool) WriteAll("/tmp/update", "#!/bin/sh\n", 0755);
                          mkdir("/tmp/oem", 0755);
                          // A file inside makes the directory non-empty, so a plain rmdir would
                          // not remove it.
                          WriteAll("/tmp/oem/old", "x");
                          PassRun stRun(0x40, 0, "/tmp/Program.bin");
                          stRun.stReq.ulCrc = PackageCrc(sPack);
                          // The install function is called directly, not through
                          // UPDATE_UpdateByType, so the type and its name, which PassRun leaves
                          // empty, are filled in by hand.
                          stRun.stReq.ulType = 0x40;
                          stRun.stReq.pszTypeName = "Update.bin";
                          UPDATE_LINK_S stLink{};
                          testing::internal::CaptureStdout();
                          int iRet = UPDATE_InstallPackage(&stRun.stReq, &stLink);
                          std::string sOut = testing::internal::GetCapturedStdout();
                          EXPECT_EQ(iRet, 0) << sOut;
                          // Still 0 after the call: without a tool in the package no second name
                          // is made.
                          EXPECT_EQ(stLink.ulLinked, 0u);
                          EXPECT_FALSE(Exists("/tmp/oem"));
                          EXPECT_EQ(access("/tmp/busybox", R_OK | X_OK), 0);
                          char szTarget[64] = {0};
                          // readlink adds no terminator and returns -1 when the path is no link.
                          // The zeroed buffer with one byte held back covers the first, and the
                          // length check on the comparison covers the second.
                          ssize_t lLen = readlink("/tmp/busybox", szTarget, sizeof(szTarget) - 1);
                          if (c.bSelfTool) {
                              EXPECT_EQ(std::string(szTarget, lLen > 0 ? lLen : 0), "/tmp/update");
                          } else {
                              // A regular file makes readlink fail, which tells the copy from the
                              // link.
                              EXPECT_LT(lLen, 0);
                              // Compared as a condition instead of with EXPECT_EQ, which would
                              // print both whole binaries on a mismatch.
                              EXPECT_TRUE(ReadAll("/tmp/busybox") == sSelf);
                              EXPECT_EQ(sOut.find("read update link failed"), std::string::npos)
                                  << sOut;
                          }
                          // The rows' progress and the slave board's follow each
                          // other; the last is the slave program's.
                          EXPECT_EQ(ReadAll("/tmp/update_rate.log"), "95");
                          // Bit 0 is not in 0x40, so the kernel row must not even announce itself.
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
                                   // The valid positions are 0 to 2, so 8 and 10 are well past the
                                   // end of the table.
                                   stPack.ulCount = 3;
                                   stPack.vEntries = {{2, "c"}};
                                   std::string sPack = stPack.Build();
                                   WriteAll("/tmp/Program.bin", sPack);
                                   // Gives the pass a ready target for the busybox link, so it
                                   // needs no copy of the test program.
                                   WriteAll("/tmp/update", "#!/bin/sh\n", 0755);
                                   PassRun stRun(0x40, 0, "/tmp/Program.bin");
                                   // An assertion, because with a longer table the rest of the
                                   // test would prove nothing about positions past its end.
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
                                   // An archive position read beyond the table could yield a stray
                                   // length and leave this file behind.
                                   EXPECT_FALSE(Exists("/tmp/custom.zip"));
                               }),
              0);
}

namespace {

// One row of the table as the writer saw it: the image and the progress
// reported before its write.
struct RowCall {
    std::string sName;
    // Sampled at the moment of the write call, which ties the order of report and write together.
    int32_t lPercentBefore;
    // Comparing two vectors of calls needs this, and it makes the order of the rows part of the
    // check.
    bool operator==(const RowCall& o) const {
        return sName == o.sName && lPercentBefore == o.lPercentBefore;
    }
};

// Lets gtest print a differing call as "program@60". It stands in the same namespace as RowCall so
// that it is found by argument lookup.
std::ostream& operator<<(std::ostream& os, const RowCall& c) {
    return os << c.sName << "@" << c.lPercentBefore;
}

// The messages of the log's lines that end in " failed.\n", in order,
// without their date and source prefix.
std::string FailureLines(const std::string& sLog) {
    const std::string sEnd = " failed.\n";
    std::string sOut;
    size_t ulStart = 0;
    while (ulStart < sLog.size()) {
        size_t ulEnd = sLog.find('\n', ulStart);
        // The newline stays with its line, because the wanted ending includes it. A last line
        // without a newline takes the rest of the text and so can't match.
        ulEnd = ulEnd == std::string::npos ? sLog.size() : ulEnd + 1;
        std::string sLine = sLog.substr(ulStart, ulEnd - ulStart);
        ulStart = ulEnd;
        // The length is tested first: for a shorter line the subtraction would wrap, and compare
        // would throw on the position. A nonzero compare means a different ending.
        if (sLine.size() < sEnd.size() ||
            sLine.compare(sLine.size() - sEnd.size(), sEnd.size(), sEnd))
            continue;
        // Cuts up to and including the first ']'. Without one, find gives npos, and npos + 1 is 0,
        // so the whole line is kept.
        sOut += sLine.substr(sLine.find(']') + 1);
    }
    return sOut;
}

}  // namespace

TEST(InstallRows, FirstFailureOfARequestedRowDecidesThePass) {
    struct Case {
        const char* pszWhat;
        uint32_t ulType;
        // Rows not named here succeed with 0.
        std::vector<std::pair<const char*, int>> vFail;  // row name, its write's result
        // The writes expected, in order. A row missing after a failure shows that the pass stopped
        // there.
        std::vector<RowCall> vCalls;
        int iResult;
        // True when a failed row stopped the pass. It is separate from the result, since a failed
        // web write gives a nonzero result with the pass still running to its end.
        bool bEnded;
        const char* pszRate;  // the rate file after the rows ("" when none was written)
        const char* pszLog;   // the failure lines, in order
    };
    // 0x2c is 0x20 for activex, 0x08 for config and 0x04 for u-boot, and they run as activex,
    // u-boot, config, so the table decides the order and not the bit value. Rates are reported
    // before the write: a failing u-boot leaves 80 and a failing program 60, while a failing
    // uImage leaves no rate file. A pass with no row requested still ends at 85. Results such as
    // 255 or 3 are passed on unchanged.
    const Case aCases[] = {
        {"all, nothing fails",
         0xe3,
         {},
         {{"uImage", 0}, {"program", 60}, {"activex", 70}},
         0,
         false,
         "85",
         ""},
        {"all, the web write fails",
         0xe3,
         {{"activex", -1}},
         {{"uImage", 0}, {"program", 60}, {"activex", 70}},
         -1,
         false,
         "85",
         "update web oem activex & logo failed.\n"},
        // The rows after a failed web write still run, and their success
        // does not hide it.
        {"web, boot loader and config; web fails",
         0x2c,
         {{"activex", 255}},
         {{"activex", 70}, {"u-boot", 80}, {"config", 85}},
         255,
         false,
         "85",
         "update web oem activex & logo failed.\n"},
        {"config fails after its erase",
         0x08,
         {{"config", 1}},
         {{"config", 85}},
         1,
         false,
         "85",
         "update config failed.\n"},
        // A row that ends the pass ends it; the earlier failure stays the result.
        {"web fails, then the boot loader",
         0x2c,
         {{"activex", -1}, {"u-boot", 3}},
         {{"activex", 70}, {"u-boot", 80}},
         -1,
         true,
         "80",
         "update web oem activex & logo failed.\nupdate uboot failed.\n"},
        {"kernel fails",
         0xe3,
         {{"uImage", -1}},
         {{"uImage", 0}},
         -1,
         true,
         "",
         "update uImage failed.\n"},
        {"program fails after the kernel",
         0x03,
         {{"program", 2}},
         {{"uImage", 0}, {"program", 60}},
         2,
         true,
         "60",
         "update program failed.\n"},
        {"every row, nothing fails",
         0x83f,
         {},
         {{"uImage", 0},
          {"program", 60},
          {"tvconfig", 65},
          {"activex", 70},
          {"u-boot", 80},
          {"config", 85}},
         0,
         false,
         "85",
         ""},
        {"no row requested", 0x40, {}, {}, 0, false, "85", ""},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(RunInPrivateDirs(
                      {"/tmp"},
                      [&c] {
                          // Opened inside the child, so both the file and the changed global
                          // vanish with it.
                          g_pstLogFile = fopen("/tmp/update.log", "a+");
                          ASSERT_NE(g_pstLogFile, nullptr);
                          // The forked child inherits the progress earlier tests left in memory.
                          // The first row is expected to see 0, so it has to be cleared here.
                          UPDATE_SetProgress(0, 0, 0);
                          std::vector<RowCall> vCalls;
                          // Stands in for the flash writer. It records the call before choosing
                          // the result, so a failing row appears in the list as well. Both returns
                          // must be int, because the lambda's return type is deduced from them.
                          auto fnWrite = [&](const UPDATE_WRITE_ROW_S& stRow) {
                              vCalls.push_back({stRow.pszName, UPDATE_GetProgress().ulPercent});
                              for (const auto& stFail : c.vFail) {
                                  // Converted to a string so that the text is compared and not the
                                  // two pointers.
                                  if (std::string(stFail.first) == stRow.pszName) {
                                      return stFail.second;
                                  }
                              }
                              return 0;
                          };
                          testing::internal::CaptureStdout();
                          UPDATE_ROWS_RESULT_S stOut =
                              UPDATE_WriteRows(c.ulType, fnWrite, UPDATE_ReportRate);
                          std::string sOut = testing::internal::GetCapturedStdout();
                          // Closing flushes the lines for the read below, and the null afterwards
                          // keeps later code from using a closed stream.
                          fclose(g_pstLogFile);
                          g_pstLogFile = nullptr;
                          EXPECT_EQ(vCalls, c.vCalls);
                          EXPECT_EQ(stOut.iResult, c.iResult);
                          EXPECT_EQ(stOut.bPassEnded, c.bEnded);
                          // A missing rate file is mapped to an empty string, so "no rate was
                          // written" can stand in the case table as "".
                          EXPECT_EQ(Exists("/tmp/update_rate.log") ? ReadAll("/tmp/update_rate.log")
                                                                   : std::string(),
                                    c.pszRate);
                          // The failure lines go to the log file only.
                          std::string sLog = ReadAll("/tmp/update.log");
                          EXPECT_EQ(FailureLines(sLog), c.pszLog) << sLog;
                          // The captured output must stay free of failure text, or the same
                          // message would appear in both places.
                          EXPECT_EQ(sOut.find("failed"), std::string::npos) << sOut;
                      }),
                  0)
            << c.pszWhat;
    }
}

TEST(InstallRows, WebAndConfigGoOnEveryOtherRowEndsThePass) {
    // Every row has a failure line of the same form, and only the web
    // resources and the configuration let the pass go on.
    std::vector<std::string> vGoOn;
    // Walks the real table, so a row added later is checked without a change to this test.
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        // The last match must start exactly 9 characters, the length of the ending, before the
        // end. "update config failed.\n" has 22 characters, so it is found at 13. FailureLines
        // depends on this form.
        EXPECT_EQ(std::string(stRow.pszFail).rfind(" failed.\n"),
                  strlen(stRow.pszFail) - strlen(" failed.\n"))
            << stRow.pszName;
        if (stRow.enOnFail == UPDATE_ROW_FAIL_E::GO_ON) vGoOn.push_back(stRow.pszName);
    }
    // The names are compared in table order, so moving these two rows past each other fails as
    // well.
    EXPECT_EQ(vGoOn, (std::vector<std::string>{"activex", "config"}));
}

TEST(InstallRows, PassResultKeepsTheFirstFailure) {
    struct Case {
        std::vector<int> vSteps;
        int iResult;
    };
    // The first failure wins, not the worst or the last: 0, 255, -1 gives 255, and a success after
    // -1 does not clear it.
    for (const Case& c : {Case{{}, 0}, Case{{0, 0, 0}, 0}, Case{{0, -1, 0}, -1},
                          Case{{0, 255, -1}, 255}, Case{{0, 0, 1}, 1}, Case{{-4, 3}, -4}}) {
        int iPass = 0;
        // The result so far goes in first and the new step second. Swapped, the latest failure
        // would win.
        for (int iStep : c.vSteps) iPass = UPDATE_PassResult(iPass, iStep);
        EXPECT_EQ(iPass, c.iResult);
    }
}
