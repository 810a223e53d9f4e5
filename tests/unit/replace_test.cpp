/*
 * Exercises the path by which an update tool is taken out of a package, checked, put at
 * /tmp/busybox and started. MakePackage builds the package bytes, a test writes them to
 * /tmp/Program.bin, and the function under test reads them back by path. Bodies that touch /tmp
 * run inside RunInPrivateDirs, which must itself return 0. Console text is part of the contract,
 * so a capture is opened just before a call and closed before the next one is opened.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "acquire/update_replace.h"
#include "entry/update_tmp_names.h"
#include "package/update_pack.h"
#include "package_fixture.h"
#include "private_dirs.h"

namespace {

using pkgfix::ReadAll;
using pkgfix::WriteAll;

// A package whose update tool (entry 8) is sTool; the head states the
// payload's checksum, or pszHeadCrc when given.
std::string MakePackage(const std::string& sTool, const char* pszHeadCrc = nullptr) {
    pkgfix::Package stPack;
    // The tool must land at index 8 of the file table, because the replace test picks it out as
    // pstTable[8].
    stPack.vEntries = {{pkgfix::POS_TOOL, sTool}};
    stPack.pszHeadCrc = pszHeadCrc;
    return stPack.Build();
}

// One line per argument makes a split, joined or empty argument visible in the record. "$@" starts
// after argument 0, so the program path is not recorded. Exit status 3 differs from both success
// and the usual failure value 1.
const char* kRecordingTool =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > /tmp/launched\n"
    "exit 3\n";

}  // namespace

TEST(LaunchArgs, EveryValueIsOneArgument) {
    // The blank and the semicolon in the directory must stay inside one argument, while the option
    // text is split at blanks. The two blanks after "all" must not yield an empty argument between
    // "all" and "-f".
    ArgVector stArgs = UPDATE_LaunchArgs("/mnt/usb stick;x", "all  -f -w");
    std::vector<std::string> vGot;
    for (size_t i = 0; i < stArgs.Size(); ++i) vGot.push_back(stArgs[i]);
    EXPECT_EQ(vGot, (std::vector<std::string>{"/tmp/busybox", "update", "-local",
                                              "/mnt/usb stick;x", "all", "-f", "-w", "-loop"}));
    // The description joins the arguments with single blanks and adds no quotes, so "/mnt/usb
    // stick;x" reads as two words. It serves as text to show and can't be split back into the
    // arguments.
    EXPECT_EQ(stArgs.Describe(), "/tmp/busybox update -local /mnt/usb stick;x all -f -w -loop");

    // An empty option text must add no argument at all, leaving "-loop" directly after the
    // directory.
    ArgVector stBare = UPDATE_LaunchArgs("/tmp/", "");
    EXPECT_EQ(stBare.Describe(), "/tmp/busybox update -local /tmp/ -loop");
}

TEST(LaunchUpdate, RunsTheToolAndPassesItsStatusOn) {
    EXPECT_EQ(
        RunInPrivateDirs({"/tmp"},
                         [] {
                             // The launch runs this path, so the script has to be there with its
                             // execute bits set before the call.
                             WriteAll("/tmp/busybox", kRecordingTool, 0755);
                             testing::internal::CaptureStdout();
                             int iRet = UPDATE_LaunchUpdate("/tmp/", "all  -w");
                             std::string sOut = testing::internal::GetCapturedStdout();
                             // 3 is the script's own exit status, handed back unchanged.
                             EXPECT_EQ(iRet, 3);
                             EXPECT_EQ(ReadAll("/tmp/launched"),
                                       "update\n-local\n/tmp/\nall\n-w\n-loop\n");
                             // The same command text appears twice: once when the launch is
                             // announced and, since status 3 is not 0, once more in the failure
                             // line.
                             const char* pszText = "/tmp/busybox update -local /tmp/ all -w -loop";
                             EXPECT_EQ(sOut, std::string("Launch update cmd (") + pszText +
                                                 ")\nLaunch update cmd (" + pszText + ") failed\n");
                         }),
        0);
}

TEST(ReplaceUpdate, ReplacesTheToolWithTheSubImage) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      std::string sTool = "#!/bin/sh\nexit 0\n";
                      WriteAll("/tmp/Program.bin", MakePackage(sTool));
                      // The old file is far longer than the new 17-byte tool. Writing over it
                      // without cutting it would leave 4983 'x' bytes behind, which the content
                      // comparison below would catch.
                      WriteAll("/tmp/busybox", std::string(5000, 'x'));
                      uint32_t ulCount = 0;
                      // The table belongs to the caller and is released with free() at the end of
                      // the body.
                      UPDATE_FILE_S* pstTable = UPDATE_ReadFileStruct("/tmp/Program.bin", &ulCount);
                      ASSERT_NE(pstTable, nullptr);
                      testing::internal::CaptureStdout();
                      EXPECT_EQ(UPDATE_ReplaceUpdate(&pstTable[8], "/tmp/Program.bin"), 0);
                      testing::internal::GetCapturedStdout();
                      EXPECT_EQ(ReadAll("/tmp/busybox"), sTool);
                      // A new file, executable by everybody, written by root alone; nothing
                      // of it is left in the run's private directory.
                      struct stat st {};
                      // lstat doesn't follow links, so a symbolic link at this path would fail the
                      // regular-file test instead of being judged by its target.
                      ASSERT_EQ(lstat("/tmp/busybox", &st), 0);
                      EXPECT_TRUE(S_ISREG(st.st_mode));
                      EXPECT_EQ(st.st_mode & 0777, 0755u);
                      // A count of 1 means no second name, such as a hard link to a staging copy,
                      // still reaches the file.
                      EXPECT_EQ(st.st_nlink, 1u);
                      EXPECT_NE(lstat((std::string(UPDATE_WorkDir()) + "/busybox").c_str(), &st),
                                0);
                      free(pstTable);
                  }),
              0);
}

TEST(ReplaceUpdate, UnreadablePackageFails) {
    EXPECT_EQ(
        RunInPrivateDirs(
            {"/tmp"},
            [] {
                // Length and offset are plausible, so the missing package path is what makes the
                // call fail.
                UPDATE_FILE_S stFile{};
                stFile.ulFileLength = 10;
                stFile.ulFileOffset = 4096;
                testing::internal::CaptureStdout();
                EXPECT_EQ(UPDATE_ReplaceUpdate(&stFile, "/tmp/none/Program.bin"), -1);
                std::string sOut = testing::internal::GetCapturedStdout();
                // Only this part of the message is pinned; other text may stand around it.
                EXPECT_NE(sOut.find("Get Binfile: /tmp/none/Program.bin failed"), std::string::npos)
                    << sOut;
            }),
        0);
}

TEST(CheckToolPackage, OnlyAnIntactPackagePasses) {
    EXPECT_EQ(
        RunInPrivateDirs(
            {"/tmp"},
            [] {
                std::string sGood = MakePackage("#!/bin/sh\nexit 0\n");
                WriteAll("/tmp/Program.bin", sGood);
                testing::internal::CaptureStdout();
                EXPECT_EQ(UPDATE_CheckToolPackage("/tmp/Program.bin"), 0);
                // Success is silent, in contrast to the failure line expected below.
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

                struct Case {
                    std::string sPack;
                    const char* pszWhat;
                };
                std::string sFlipped = sGood;
                // Changes one bit in the fourth payload byte and keeps the length and the stated
                // checksum, so only reading the payload can reveal it.
                sFlipped[4096 + 3] ^= 1;
                // The three cases break the match from different sides: other payload bytes under
                // the same head, the same payload under another head value, and a file that ends
                // after two payload bytes.
                const Case astCase[] = {
                    {sFlipped, "payload changed"},
                    {MakePackage("#!/bin/sh\nexit 0\n", "12345"), "head states another checksum"},
                    {sGood.substr(0, 4096 + 2), "payload cut short"},
                };
                for (const Case& c : astCase) {
                    WriteAll("/tmp/Program.bin", c.sPack);
                    testing::internal::CaptureStdout();
                    // Each kind of damage gives the same status and message, so a caller can't
                    // tell them apart.
                    EXPECT_EQ(UPDATE_CheckToolPackage("/tmp/Program.bin"), -4) << c.pszWhat;
                    EXPECT_EQ(testing::internal::GetCapturedStdout(), "update check crc failed.\n")
                        << c.pszWhat;
                }
                testing::internal::CaptureStdout();
                // A package that can't be opened counts as a failed check too, with -4 and not a
                // status of its own.
                EXPECT_EQ(UPDATE_CheckToolPackage("/tmp/missing/Program.bin"), -4);
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "update check crc failed.\n");
            }),
        0);
}

TEST(ReadHeadCrc, HeadWithoutChecksumFieldStatesZero) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   std::string sPack = MakePackage("x");
                                   // Three fields only.
                                   memset(&sPack[0], 0, 256);
                                   // Copies exactly 16 characters without a terminator; the zeroed
                                   // head supplies the end of the text.
                                   memcpy(&sPack[0], "1.2.3$S$B1234P05", 16);
                                   WriteAll("/tmp/Program.bin", sPack);
                                   // The preset 77 shows that the call stores 0 itself when the
                                   // field is absent, instead of leaving the variable alone.
                                   uint32_t ulCrc = 77;
                                   EXPECT_EQ(UPDATE_ReadHeadCrc("/tmp/Program.bin", &ulCrc), 0);
                                   EXPECT_EQ(ulCrc, 0u);
                                   // The fourth field is 2^32, one more than a uint32_t can hold
                                   // (4294967295). The call still succeeds and the value comes out
                                   // as 0.
                                   memcpy(&sPack[0], "1.2.3$S$B1234P05$4294967296", 27);
                                   WriteAll("/tmp/Program.bin", sPack);
                                   EXPECT_EQ(UPDATE_ReadHeadCrc("/tmp/Program.bin", &ulCrc), 0);
                                   EXPECT_EQ(ulCrc, 0u);
                                   // Only a head that can't be read is an error; a missing
                                   // checksum field is not.
                                   EXPECT_EQ(UPDATE_ReadHeadCrc("/tmp/nothing", &ulCrc), -1);
                               }),
              0);
}
