/*
 * Follows a flash write from the choice of commands to their run: which eraser and writer a device
 * gets, which writes are refused, how a failed write is repeated, and how the slave partitions are
 * served from a package. Command planning is checked without running anything, as argument vectors
 * compared with a table. Where commands do run, a script stands in for /tmp/busybox and records
 * its arguments, in a forked child with a private /tmp. The layouts, the log stream and the pause
 * function are globals, so tests that change them do so in such a child or restore them at the
 * end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_slave.h"
#include "package/update_image.h"
#include "package/update_pack.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

// Turns the arguments into strings, so that a vector compares by content and a path with a blank
// in it must still be a single argument.
std::vector<std::string> Words(const ArgVector& stArgs) {
    std::vector<std::string> v;
    for (size_t i = 0; i < stArgs.Size(); ++i) v.push_back(stArgs[i]);
    return v;
}

// Uses EXPECT because an ASSERT needs a function that returns nothing. The name returned is the
// one mkdtemp wrote over the X characters.
std::string MakeTempDir() {
    char szDir[] = "/tmp/flashtestXXXXXX";
    EXPECT_NE(mkdtemp(szDir), nullptr);
    return szDir;
}

bool Exists(const std::string& sPath) {
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

// A command of nArgs arguments that creates sMarker when it runs, padded with
// copies of sPad.
ArgVector MarkerCommand(const std::string& sMarker, size_t nArgs, const std::string& sPad) {
    // With "sh -c", the argument after the script becomes $0, so the shell creates the marker
    // file. The pads become $1 and onward and are not used, which lets a test change the number
    // and length of arguments without changing what the command does. The first four are fixed, so
    // a smaller nArgs adds no pad.
    ArgVector stCmd{"/bin/sh", "-c", ": > \"$0\"", sMarker};
    while (stCmd.Size() < nArgs) stCmd.Add(sPad);
    return stCmd;
}

// Measures the arguments as Describe() joins them, the blanks between them included.
size_t TextLen(const ArgVector& stCmd) {
    return stCmd.Describe().size();
}

}  // namespace

// The limit is tested from both sides, and the marker shows whether the command was started at
// all, which the return value alone would not prove.
TEST(ExecCmd, RunsUpToThirtyArgumentsAndRefusesTheThirtyFirstBeforeStarting) {
    std::string sDir = MakeTempDir();
    std::string sMarker = sDir + "/ran";

    EXPECT_EQ(UPDATE_ExecCmd(MarkerCommand(sMarker, 30, "x")), 0);
    EXPECT_TRUE(Exists(sMarker));
    // The marker from the accepted run has to go; otherwise the check after the refused run would
    // find it.
    unlink(sMarker.c_str());

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ExecCmd(MarkerCommand(sMarker, 31, "x")), -1);
    // The message counts from zero: number 30 is the 31st argument, here a pad of one character.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid argument: arg num 30 arg len 1\n");
    EXPECT_FALSE(Exists(sMarker));
    rmdir(sDir.c_str());
}

TEST(ExecCmd, ArgumentOfSixtyThreeCharactersRunsSixtyFourIsRefused) {
    std::string sDir = MakeTempDir();
    std::string sMarker = sDir + "/ran";

    // With five arguments there is one pad, at index 4, and it is the one whose length is tested.
    // The marker path has 24 characters and is well within the limit itself.
    EXPECT_EQ(UPDATE_ExecCmd(MarkerCommand(sMarker, 5, std::string(63, 'a'))), 0);
    EXPECT_TRUE(Exists(sMarker));
    unlink(sMarker.c_str());

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ExecCmd(MarkerCommand(sMarker, 5, std::string(64, 'a'))), -1);
    // Index 4 names the pad, so the refusal came from its length and not from the number of
    // arguments or the length of the whole text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid argument: arg num 4 arg len 64\n");
    EXPECT_FALSE(Exists(sMarker));
    rmdir(sDir.c_str());
}

TEST(ExecCmd, CommandTextOfFiveHundredElevenRunsFiveHundredTwelveIsRefused) {
    std::string sDir = MakeTempDir();
    std::string sMarker = sDir + "/ran";

    // Pads of 60 characters, then one that brings the joined text to the
    // length wanted.
    auto Build = [&](size_t ulWanted) {
        // Starts with the four fixed arguments only. The pads of 60 stay below the limit of 63 for
        // one argument, so only the length of the whole text can lead to a refusal.
        ArgVector stCmd = MarkerCommand(sMarker, 4, "");
        while (TextLen(stCmd) + 1 + 60 < ulWanted) stCmd.Add(std::string(60, 'p'));
        // One character is taken off for the blank that joins the last pad to the text. If the
        // parts are joined by single blanks, the command starts at 44 characters, seven pads of 60
        // bring it to 471, and the last pad has 39 characters for 511 or 40 for 512. That makes
        // twelve arguments, far from the limit of thirty.
        stCmd.Add(std::string(ulWanted - TextLen(stCmd) - 1, 'q'));
        EXPECT_EQ(TextLen(stCmd), ulWanted);
        return stCmd;
    };

    EXPECT_EQ(UPDATE_ExecCmd(Build(511)), 0);
    EXPECT_TRUE(Exists(sMarker));
    unlink(sMarker.c_str());

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ExecCmd(Build(512)), -1);
    // The refusal names the length of the joined text and no single argument, which shows that the
    // third limit was the one that applied.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid argument: cmd len 512\n");
    EXPECT_FALSE(Exists(sMarker));
    rmdir(sDir.c_str());
}

namespace {

// One row of the writer table: the inputs of UPDATE_PlanWrite first, then the plan expected. An
// empty vErase or vWrite means that step has no command, and a null pszMarker means that no marker
// is set.
struct PlanCase {
    const char* pszName;
    UPDATE_WRITE_VARIANT_E enVariant;
    UPDATE_BOOT_FACTS_S stFacts;
    uint32_t ulLayoutId;
    const char* pszDevice;
    uint32_t ulFlashType;
    bool bCleanRuntime;
    std::vector<std::string> vErase;
    std::vector<std::string> vWrite;
    const char* pszMarker;
    bool bSyncMmap;
};

constexpr UPDATE_BOOT_FACTS_S YAFFS2{true, false, false, false};
constexpr UPDATE_BOOT_FACTS_S JFFS2{false, true, false, false};
constexpr UPDATE_BOOT_FACTS_S SQUASHFS{false, false, true, false};
// A UBI system is the one with no flag set, so facts that are all zero also read as UBI.
constexpr UPDATE_BOOT_FACTS_S UBI{false, false, false, false};
constexpr UPDATE_BOOT_FACTS_S YAFFS2_UBI_RUNTIME{true, false, false, true};

// The path holds a blank on purpose for the comparison: it must stay one argument in each command
// that names it.
const char* const BIN = "/mnt/usb stick/Program.bin";

// Byte range used by every case: offset 4096, length 8192, flash offset
// 0xA00000 (the kernel partition of the storage kind).
const std::vector<std::string> NAND_RANGE{"-g", "4096", "-l", "8192", "-m", BIN};

// vHead is taken by value, so the caller's vector is not changed by the insertion.
std::vector<std::string> Join(std::vector<std::string> vHead,
                              const std::vector<std::string>& vTail) {
    vHead.insert(vHead.end(), vTail.begin(), vTail.end());
    return vHead;
}

// The busybox path is a parameter because the two variants differ in it: package writes run
// /tmp/busybox, image writes /bin/busybox.
std::vector<std::string> Erase(const char* pszBusybox, const char* pszDevice) {
    return {pszBusybox, "flash_eraseall", pszDevice};
}

// Package writes to NOR go into the whole chip, /dev/mtd0, at the absolute offset 0xA00000 =
// 10485760, whatever partition was named; image writes go into the named partition. NOR has no
// separate erase command. The config partition /dev/mtd3 is only erased by a package write, but
// the command sits in different places: in vWrite for NOR and in vErase for NAND. The image
// variant copies into /dev/mtd3 like any other device.
const std::vector<PlanCase>& PlanCases() {
    // For NAND packages the boot facts decide. On YAFFS2, mtd5 and mtd6 are written with -o and
    // the marker MTD_PROGRAM; mtd1 there, and mtd5 on the other systems, with -p. On UBI, mtd1
    // gets nandwrite_mboot, which is given no device, and config gets no command but
    // bCleanRuntime. A UBI runtime does the same for config on YAFFS2. mtd9 is written through
    // ubiupdatevol only under layout 6; layout 0 gives it a plain nandwrite.
    static const std::vector<PlanCase> vCases{
        {"NorKernelCopiesIntoWholeChipAtAbsoluteOffset",
         UPDATE_WRITE_PACKAGE,
         YAFFS2,
         0,
         "/dev/mtd4",
         UPDATE_FLASH_NOR,
         false,
         {},
         {"/tmp/busybox", "flashcp", "-g", "4096", "-l", "8192", "-o", "10485760", BIN,
          "/dev/mtd0"},
         nullptr,
         false},
        {"NorConfigIsOnlyErased",
         UPDATE_WRITE_PACKAGE,
         UBI,
         0,
         "/dev/mtd3",
         UPDATE_FLASH_NOR,
         false,
         {},
         Erase("/tmp/busybox", "/dev/mtd3"),
         nullptr,
         false},
        {"NandProgramOnYaffs2", UPDATE_WRITE_PACKAGE, YAFFS2, 0, "/dev/mtd5", UPDATE_FLASH_NAND,
         false, Erase("/tmp/busybox", "/dev/mtd5"),
         Join({"/usr/sbin/nandwrite", "-o", "/dev/mtd5"}, NAND_RANGE), "MTD_PROGRAM", false},
        {"NandActivexOnYaffs2", UPDATE_WRITE_PACKAGE, YAFFS2, 0, "/dev/mtd6", UPDATE_FLASH_NAND,
         false, Erase("/tmp/busybox", "/dev/mtd6"),
         Join({"/usr/sbin/nandwrite", "-o", "/dev/mtd6"}, NAND_RANGE), "MTD_PROGRAM", false},
        {"NandProgramOnJffs2", UPDATE_WRITE_PACKAGE, JFFS2, 0, "/dev/mtd5", UPDATE_FLASH_NAND,
         false, Erase("/tmp/busybox", "/dev/mtd5"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd5"}, NAND_RANGE), nullptr, false},
        {"NandProgramOnSquashfs", UPDATE_WRITE_PACKAGE, SQUASHFS, 0, "/dev/mtd5", UPDATE_FLASH_NAND,
         false, Erase("/tmp/busybox", "/dev/mtd5"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd5"}, NAND_RANGE), nullptr, false},
        {"NandProgramOnUbiBootedSystem", UPDATE_WRITE_PACKAGE, UBI, 0, "/dev/mtd5",
         UPDATE_FLASH_NAND, false, Erase("/tmp/busybox", "/dev/mtd5"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd5"}, NAND_RANGE), nullptr, false},
        {"NandUbootOnUbiBootedSystem", UPDATE_WRITE_PACKAGE, UBI, 0, "/dev/mtd1", UPDATE_FLASH_NAND,
         false, Erase("/tmp/busybox", "/dev/mtd1"), Join({"/usr/sbin/nandwrite_mboot"}, NAND_RANGE),
         "MTD_BOOTLOAD", false},
        {"NandUbootOnYaffs2", UPDATE_WRITE_PACKAGE, YAFFS2, 0, "/dev/mtd1", UPDATE_FLASH_NAND,
         false, Erase("/tmp/busybox", "/dev/mtd1"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd1"}, NAND_RANGE), nullptr, false},
        {"NandTvconfigOnUbiBootedSystem",
         UPDATE_WRITE_PACKAGE,
         UBI,
         6,
         "/dev/mtd9",
         UPDATE_FLASH_NAND,
         false,
         Erase("/tmp/busybox", "/dev/mtd9"),
         {"/usr/sbin/ubiupdatevol", "/dev/ubi0_0", "--skip", "4096", "-s", "8192", BIN},
         "MTD_BOOTLOAD",
         true},
        {"NandLayoutWithoutTvconfigDevice", UPDATE_WRITE_PACKAGE, UBI, 0, "/dev/mtd9",
         UPDATE_FLASH_NAND, false, Erase("/tmp/busybox", "/dev/mtd9"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd9"}, NAND_RANGE), nullptr, false},
        {"NandConfigOnUbiBootedSystemEmptiesRuntime",
         UPDATE_WRITE_PACKAGE,
         UBI,
         0,
         "/dev/mtd3",
         UPDATE_FLASH_NAND,
         true,
         {},
         {},
         nullptr,
         false},
        {"NandConfigWithUbiRuntimeEmptiesRuntime",
         UPDATE_WRITE_PACKAGE,
         YAFFS2_UBI_RUNTIME,
         0,
         "/dev/mtd3",
         UPDATE_FLASH_NAND,
         true,
         {},
         {},
         nullptr,
         false},
        {"NandConfigOnYaffs2IsOnlyErased",
         UPDATE_WRITE_PACKAGE,
         YAFFS2,
         0,
         "/dev/mtd3",
         UPDATE_FLASH_NAND,
         false,
         Erase("/tmp/busybox", "/dev/mtd3"),
         {},
         nullptr,
         false},
        {"ImageNorCopiesIntoThePartitionItself",
         UPDATE_WRITE_IMAGE,
         UBI,
         0,
         "/dev/mtd4",
         UPDATE_FLASH_NOR,
         false,
         {},
         {"/bin/busybox", "flashcp", "-g", "4096", "-l", "8192", "-o", "10485760", BIN,
          "/dev/mtd4"},
         nullptr,
         false},
        {"ImageNorConfigIsCopiedLikeAnyDevice",
         UPDATE_WRITE_IMAGE,
         UBI,
         0,
         "/dev/mtd3",
         UPDATE_FLASH_NOR,
         false,
         {},
         {"/bin/busybox", "flashcp", "-g", "4096", "-l", "8192", "-o", "10485760", BIN,
          "/dev/mtd3"},
         nullptr,
         false},
        {"ImageNandProgramOnAnySystem", UPDATE_WRITE_IMAGE, UBI, 0, "/dev/mtd5", UPDATE_FLASH_NAND,
         false, Erase("/bin/busybox", "/dev/mtd5"),
         Join({"/usr/sbin/nandwrite", "-o", "/dev/mtd5"}, NAND_RANGE), "MTD_PROGRAM", false},
        {"ImageNandUbootHasNoBootRole", UPDATE_WRITE_IMAGE, UBI, 0, "/dev/mtd1", UPDATE_FLASH_NAND,
         false, Erase("/bin/busybox", "/dev/mtd1"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd1"}, NAND_RANGE), nullptr, false},
        {"ImageNandTvconfigHasNoBootRole", UPDATE_WRITE_IMAGE, UBI, 6, "/dev/mtd9",
         UPDATE_FLASH_NAND, false, Erase("/bin/busybox", "/dev/mtd9"),
         Join({"/usr/sbin/nandwrite", "-p", "/dev/mtd9"}, NAND_RANGE), nullptr, false},
    };
    return vCases;
}

// Test names and failure reports show the case by its name.
void PrintTo(const PlanCase& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

// Carries one row of the table into the test below, so each row is reported as a test of its own.
class WriterChoice : public testing::TestWithParam<PlanCase> {};

}  // namespace

TEST_P(WriterChoice, ArgumentVector) {
    const PlanCase& c = GetParam();
    // The lookup gives null for an unknown id, so a row naming a layout that does not exist stops
    // here and not at the use of the pointer below.
    UPDATE_LAYOUT_ENTRY_S* pstEntry = UPDATE_FindPartLayout(c.ulLayoutId);
    ASSERT_NE(pstEntry, nullptr);
    // An image write is planned with no facts at all, so the planner must not read them in that
    // variant. The facts in those rows have no effect.
    const UPDATE_BOOT_FACTS_S* pstFacts = c.enVariant == UPDATE_WRITE_IMAGE ? nullptr : &c.stFacts;
    UPDATE_WRITE_PLAN_S stPlan =
        UPDATE_PlanWrite(c.enVariant, pstFacts, pstEntry->pstLayout, c.pszDevice, BIN,
                         c.ulFlashType, 4096, 8192, 0xA00000);
    EXPECT_EQ(stPlan.bNor, c.ulFlashType == UPDATE_FLASH_NOR);
    EXPECT_EQ(stPlan.bCleanRuntime, c.bCleanRuntime);
    // An exact comparison of the whole vector: one argument more, one less or a changed order
    // fails the row.
    EXPECT_EQ(Words(stPlan.stErase), c.vErase);
    EXPECT_EQ(Words(stPlan.stWrite), c.vWrite);
    // A null marker is turned into "" on both sides, so a missing marker and an empty one count as
    // equal here.
    EXPECT_STREQ(stPlan.pszMarker ? stPlan.pszMarker : "", c.pszMarker ? c.pszMarker : "");
    EXPECT_EQ(stPlan.bSyncMmap, c.bSyncMmap);
}

// gtest builds the test's name from the returned text, so pszName must be unique in the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WriterChoice, testing::ValuesIn(PlanCases()),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                             return std::string(info.param.pszName);
                         });

// Facts are passed here and must change nothing. A package write to mtd5 on JFFS2 would use -p, as
// the table shows; the image variant keeps -o.
TEST(ImageWriterChoice, IgnoresBootFacts) {
    UPDATE_PART_LAYOUT_S* pstL0 = UPDATE_FindPartLayout(0)->pstLayout;
    UPDATE_WRITE_PLAN_S stWith = UPDATE_PlanWrite(UPDATE_WRITE_IMAGE, &JFFS2, pstL0, "/dev/mtd5",
                                                  BIN, UPDATE_FLASH_NAND, 0, 10, 0);
    EXPECT_EQ(stWith.stWrite[1], "-o");
}

namespace {

// Counts in the forked child that installs CountPause. The parent's copy is not touched, so the
// count starts at 0 there without being reset.
int g_iPauses = 0;
// Takes the place of the real pause: it checks the length asked for and returns at once, so ten
// attempts cost no waiting.
void CountPause(unsigned int uiSeconds) {
    EXPECT_EQ(uiSeconds, 1u);
    ++g_iPauses;
}

void WriteScript(const char* pszPath, const char* pszBody) {
    std::ofstream out(pszPath);
    out << "#!/bin/sh\n" << pszBody;
    // The file must be closed before it is run: Linux refuses to execute a file that is still open
    // for writing, and unwritten text could still sit in the stream.
    out.close();
    chmod(pszPath, 0755);
}

}  // namespace

TEST(WriteFlash, TenFailedNorAttemptsGiveTenNumberedLinesNinePausesAndMinusOne) {
    EXPECT_EQ(
        RunInPrivateDirs({"/tmp"},
                         [] {
                             // "$#" records the number of arguments as the tool sees it. The blank
                             // in "/tmp/pkg file.bin" would make it 10 and not 9 if the path were
                             // split on the way. Exit status 3 makes each attempt fail.
                             WriteScript("/tmp/busybox", "echo \"$#:$@\" >> /tmp/calls\nexit 3\n");
                             g_pfnUpdatePause = CountPause;
                             ASSERT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
                             // The range written starts at 4096 and is 16 bytes long, so a file of
                             // 4112 bytes just holds it and the write is not refused beforehand.
                             WriteFile("/tmp/pkg file.bin", std::string(4112, 'p'));

                             // Into the kernel partition of storage kind 0.
                             testing::internal::CaptureStdout();
                             // The caller names the partition /dev/mtd4, but the command copies
                             // into the whole chip /dev/mtd0, where 0xA00000 is the absolute
                             // offset.
                             int iRet = UPDATE_WriteFlash("/dev/mtd4", "/tmp/pkg file.bin",
                                                          UPDATE_FLASH_NOR, 4096, 16, 0xA00000);
                             std::string sOut = testing::internal::GetCapturedStdout();
                             EXPECT_EQ(iRet, -1);
                             // The pause comes between attempts: ten attempts have nine gaps, and
                             // no second is spent after the last failure.
                             EXPECT_EQ(g_iPauses, 9);

                             std::string sFailed;
                             for (int i = 0; i < 10; ++i) {
                                 // Attempts are numbered from 0, and the number at the end is the
                                 // tool's exit status, not a system error number.
                                 sFailed += "NOR flash write failed[" + std::to_string(i) +
                                            "] error [3]\n";
                             }
                             // The whole console text is compared, so the command line is printed
                             // once, before the attempts, and the final line comes once, after
                             // them.
                             EXPECT_EQ(sOut,
                                       "Begin write flash, mtd:/dev/mtd4\n"
                                       "/tmp/busybox flashcp -g 4096 -l 16 -o 10485760 "
                                       "/tmp/pkg file.bin /dev/mtd0\n" +
                                           sFailed + "NOR flash write final failed.\n");
                             std::string sCall =
                                 "9:flashcp -g 4096 -l 16 -o 10485760 /tmp/pkg file.bin "
                                 "/dev/mtd0\n";
                             std::string sCalls;
                             for (int i = 0; i < 10; ++i) sCalls += sCall;
                             // The ten recorded calls are identical; a retry does not change the
                             // offset or the length.
                             EXPECT_EQ(ReadFile("/tmp/calls"), sCalls);
                         }),
        0);
}

// The header line does not count, and the twelve devices include names with two digits, so a count
// that expected one digit would stop at 10.
TEST(CountMtd, CountsDeviceLinesAfterTheHeader) {
    std::string sDir = MakeTempDir();
    std::string sPath = sDir + "/mtd";
    {
        std::ofstream out(sPath);
        out << "dev:    size   erasesize  name\n";
        for (int i = 0; i < 12; ++i) {
            out << "mtd" << i << ": 00080000 00020000 \"part" << i << "\"\n";
        }
    }
    EXPECT_EQ(UPDATE_CountMtdAt(sPath.c_str()), 12);
    unlink(sPath.c_str());

    testing::internal::CaptureStdout();
    // A list that cannot be opened counts as no devices. The caller gets 0 and not a negative
    // value, and only the console line tells the two apart.
    EXPECT_EQ(UPDATE_CountMtdAt(sPath.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open No such file or directory\n");
    rmdir(sDir.c_str());
}

// A missing file gives -1, which keeps it apart from an empty file, whose size is 0. Callers have
// to test for the negative value before using it as a length.
TEST(GetFileSize, SizeOrMinusOne) {
    std::string sDir = MakeTempDir();
    std::string sPath = sDir + "/five";
    {
        std::ofstream out(sPath);
        out << "12345";
    }
    EXPECT_EQ(UPDATE_GetFileSize(sPath.c_str()), 5);
    unlink(sPath.c_str());
    EXPECT_EQ(UPDATE_GetFileSize(sPath.c_str()), -1);
    rmdir(sDir.c_str());
}

namespace {

// Skips the waiting between retries in tests that do not count the pauses.
void NoPause(unsigned int) {}

// A package sub-image table whose entry n has offset 1000 n, length 10 n
// and flash offset 0x100000 n.
std::vector<UPDATE_FILE_S> FileTable() {
    // Has to be called in a child with a private /tmp, since it also writes the package file
    // there. The sixteen entries start out zeroed.
    std::vector<UPDATE_FILE_S> v(16);
    // Each entry has its own offset and length, so a recorded command tells which entry it was
    // made from: "-g 12000 -l 120" can only be entry 12.
    for (uint32_t i = 0; i < v.size(); ++i) {
        snprintf(v[i].szFileName, sizeof(v[i].szFileName), "entry%u.bin", i);
        v[i].ulFileOffset = 1000 * i;
        v[i].ulFileLength = 10 * i;
        v[i].ulFlashOffset = 0x100000 * i;
    }
    // The slave entries of layout 3 go to the start of their partitions in
    // storage kind 3, and the package holds every entry: the writer refuses
    // copies it cannot make.
    UPDATE_STORAGE_S* pstStorage = nullptr;
    // These offsets are taken from the storage table and not written out, so they follow the
    // partitions if the table changes. The numbers expected in the tests below do not and would
    // then need the same change.
    if (UPDATE_GetStorage(3, &pstStorage) == 0) {
        v[11].ulFlashOffset = pstStorage->astPart[UPDATE_STORAGE_UBOOT_SLAVE].ulOffset;
        v[12].ulFlashOffset = pstStorage->astPart[UPDATE_STORAGE_KERNEL_SLAVE].ulOffset;
        v[13].ulFlashOffset = pstStorage->astPart[UPDATE_STORAGE_PROGRAM_SLAVE].ulOffset;
    }
    // The file has 16000 bytes. The last entry ends at 15000 + 150 = 15150, so the range of each
    // entry lies inside the file.
    WriteFile("/tmp/Program.bin", std::string(1000 * v.size(), 'p'));
    return v;
}

// Selects layout 3 (NOR, with the three slave partitions) linked to
// storage kind 3, inside the forked test child.
void SelectSlaveLayout() {
    // The layout is a shared object and is changed in place, as is the global pointer to it;
    // neither is put back, which is harmless only because the child ends with the test. An ASSERT
    // that fails here leaves this function but not the test that called it.
    UPDATE_STORAGE_S* pstStorage = nullptr;
    ASSERT_EQ(UPDATE_GetStorage(3, &pstStorage), 0);
    g_pstPartLayout = UPDATE_FindPartLayout(3)->pstLayout;
    g_pstPartLayout->pstStorage = pstStorage;
}

}  // namespace

TEST(UpdateSlave, StorageWithoutSlavePartitionsWritesNothingAndReportsNinetyFive) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   WriteScript("/tmp/busybox", "echo \"$@\" >> /tmp/calls\n");
                                   // The default layout is linked to storage kind 0, which has no
                                   // slave partitions; that is the case under test.
                                   ASSERT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
                                   std::vector<UPDATE_FILE_S> vFiles = FileTable();
                                   UPDATE_TYPE_REQ_S stReq{};
                                   // Every image type is requested, so nothing is skipped for lack
                                   // of a request bit.
                                   stReq.ulType = 0xfff;
                                   stReq.pszBinFile = "/tmp/Program.bin";
                                   stReq.pstFileStruct = vFiles.data();
                                   stReq.ulFileCount = static_cast<uint32_t>(vFiles.size());

                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateSlave(&stReq), 0);
                                   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
                                   // The rate moves to 95 although nothing was written, so the run
                                   // goes on as it does after a real slave update.
                                   EXPECT_EQ(UPDATE_GetProgress().ulPercent, 95);
                                   EXPECT_EQ(ReadFile(UPDATE_RATE_PATH), "95");
                                   // The script adds a line to this file at each call. An empty
                                   // text here also covers a file that was never made, so no
                                   // command ran.
                                   EXPECT_EQ(ReadFile("/tmp/calls"), "");
                               }),
              0);
}

TEST(UpdateSlave, KernelRequestWritesTheSlaveKernelEntryOnly) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   WriteScript("/tmp/busybox", "echo \"$@\" >> /tmp/calls\n");
                                   SelectSlaveLayout();
                                   std::vector<UPDATE_FILE_S> vFiles = FileTable();
                                   UPDATE_TYPE_REQ_S stReq{};
                                   // The request names the ordinary kernel and not the slave one.
                                   // That bit alone is enough for the slave copy to be written as
                                   // well.
                                   stReq.ulType = UPDATE_ImageBit(UPDATE_IMAGE_UIMAGE);
                                   stReq.pszBinFile = "/tmp/Program.bin";
                                   stReq.pstFileStruct = vFiles.data();
                                   stReq.ulFileCount = static_cast<uint32_t>(vFiles.size());

                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateSlave(&stReq), 0);
                                   std::string sOut = testing::internal::GetCapturedStdout();
                                   // rfind with position 0 tests whether the output begins with
                                   // this line, without searching the rest of it.
                                   EXPECT_EQ(sOut.rfind("update slave uImage......\n", 0), 0u)
                                       << sOut;
                                   // Neither of the other two slave parts is mentioned, so one
                                   // requested bit does not pull the others in.
                                   EXPECT_EQ(sOut.find("slave program"), std::string::npos);
                                   EXPECT_EQ(sOut.find("u-boot"), std::string::npos);
                                   // Slot 11 of layout 3 points at entry 12 and "/dev/mtd10";
                                   // NOR copies go into the whole chip.
                                   EXPECT_EQ(ReadFile("/tmp/calls"),
                                             "flashcp -g 12000 -l 120 -o 24117248 /tmp/Program.bin "
                                             "/dev/mtd0\n");
                                   EXPECT_EQ(UPDATE_GetProgress().ulPercent, 95);
                               }),
              0);
}

// A length of 0 marks an entry the package lacks. Its partition is left alone and the run carries
// on with the next part and still returns 0; erasing first and finding nothing to write would
// leave the slave without a kernel.
TEST(UpdateSlave, EntryThePackageDoesNotCarryIsNeitherErasedNorWritten) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   WriteScript("/tmp/busybox", "echo \"$@\" >> /tmp/calls\n");
                                   SelectSlaveLayout();
                                   std::vector<UPDATE_FILE_S> vFiles = FileTable();
                                   vFiles[12].ulFileLength = 0;  // no slave kernel
                                   UPDATE_TYPE_REQ_S stReq{};
                                   stReq.ulType = UPDATE_ImageBit(UPDATE_IMAGE_UIMAGE) |
                                                  UPDATE_ImageBit(UPDATE_IMAGE_PROGRAM);
                                   stReq.pszBinFile = "/tmp/Program.bin";
                                   stReq.pstFileStruct = vFiles.data();
                                   stReq.ulFileCount = static_cast<uint32_t>(vFiles.size());

                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_UpdateSlave(&stReq), 0);
                                   std::string sOut = testing::internal::GetCapturedStdout();
                                   // The message names the device, so the user can see which
                                   // partition kept its old content.
                                   EXPECT_NE(sOut.find("the package carries no slave uImage "
                                                       "image, /dev/mtd10 left as it is.\n"),
                                             std::string::npos)
                                       << sOut;
                                   // Only the slave program (entry 13) is copied.
                                   EXPECT_EQ(ReadFile("/tmp/calls"),
                                             "flashcp -g 13000 -l 130 -o 27262976 "
                                             "/tmp/Program.bin /dev/mtd0\n");
                                   EXPECT_EQ(UPDATE_GetProgress().ulPercent, 95);
                               }),
              0);
}

// The slave kernel is handled before the slave u-boot. When it fails, the function returns -1 at
// once, so the u-boot copy is not tried and the rate stays where it was.
TEST(UpdateSlave, FailedSlaveKernelIsLoggedOnlyAndStopsBeforeTheRate) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      WriteScript("/tmp/busybox", "exit 4\n");
                      // The failing write is repeated, and without this each repeat would wait for
                      // real time.
                      g_pfnUpdatePause = NoPause;
                      SelectSlaveLayout();
                      g_pstLogFile = fopen("/tmp/update.log", "w");
                      ASSERT_NE(g_pstLogFile, nullptr);
                      // Gives the rate a known value before the run, so that the check at the end
                      // can tell "left alone" from "set to 95".
                      UPDATE_ReportRate(80);
                      std::vector<UPDATE_FILE_S> vFiles = FileTable();
                      UPDATE_TYPE_REQ_S stReq{};
                      stReq.ulType = UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_KERNEL) |
                                     UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_UBOOT);
                      stReq.pszBinFile = "/tmp/Program.bin";
                      stReq.pstFileStruct = vFiles.data();
                      stReq.ulFileCount = static_cast<uint32_t>(vFiles.size());

                      testing::internal::CaptureStdout();
                      EXPECT_EQ(UPDATE_UpdateSlave(&stReq), -1);
                      std::string sOut = testing::internal::GetCapturedStdout();
                      // Closing writes out the buffered lines before the file is read, and the
                      // null pointer keeps later log calls in this child off the closed stream.
                      fclose(g_pstLogFile);
                      g_pstLogFile = nullptr;
                      std::string sLog = ReadFile("/tmp/update.log");

                      EXPECT_EQ(sOut.find("update slave uImage failed."), std::string::npos);
                      // The ']' ends the log's line prefix, so the message has to start right
                      // behind it.
                      EXPECT_NE(sLog.find("]update slave uImage failed.\n"), std::string::npos);
                      // The entry is logged with its range and flash offset, so the log shows what
                      // was tried even though the write failed.
                      EXPECT_NE(sLog.find("]read FileName:entry12.bin, "
                                          "FileLength:120, FileOffset: 12000, "
                                          "FlashOffset:24117248\n"),
                                std::string::npos);
                      // No trace of the second requested part in the log: the run stopped before
                      // reaching it.
                      EXPECT_EQ(sLog.find("u-boot"), std::string::npos);
                      EXPECT_EQ(UPDATE_GetProgress().ulPercent, 80);
                  }),
              0);
}

// The check decides from the numbers passed in and runs no command, so made-up file and partition
// sizes serve for each rule. This test is not forked, which is why the layout it changes is put
// back at the end.
TEST(PlannedWriteChecks, RefuseOnTheFactsGiven) {
    UPDATE_PART_LAYOUT_S* pstL0 = UPDATE_FindPartLayout(0)->pstLayout;
    UPDATE_PART_LAYOUT_S* pstL3 = UPDATE_FindPartLayout(3)->pstLayout;
    UPDATE_STORAGE_S* pstK3 = nullptr;
    ASSERT_EQ(UPDATE_GetStorage(3, &pstK3), 0);
    // The range check for NOR needs the partition's place in the chip, which it gets through the
    // layout's storage.
    pstL3->pstStorage = pstK3;
    // 70 characters are more than the 63 one argument may have, so a write that would fail only
    // when started is refused while nothing has been erased.
    const std::string sLong(70, 'x');
    struct Case {
        const char* pszName;
        const UPDATE_PART_LAYOUT_S* pstLayout;
        uint32_t ulFlashType;
        const char* pszDevice;
        const char* pszBin;
        uint32_t ulOffset, ulLength, ulFlash;
        // In both sizes -1 stands for "not known", with different results: an unknown file size
        // refuses the write, while an unknown partition size lets it run.
        int64_t llFile, llPart;
        UPDATE_WRITE_REFUSAL_E enWant;
    };
    // The range must end within the file: 4096 + 8192 = 12288 fits a file of that size and not one
    // of 12287. The sum must be made in more than 32 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10
    // and seem to fit. Config has no copy to check, so its length of 999999 does not matter. On
    // NOR the copy must lie inside its partition: 0x270000 is the first offset allowed, and
    // 0x26FFFF is one byte too early.
    const Case astCases[] = {
        {"fits", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 4096, 8192, 0, 20000, 0x800000,
         UPDATE_WRITE_RUNS},
        {"ends at the file's end", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 4096, 8192, 0, 12288,
         -1, UPDATE_WRITE_RUNS},
        {"one byte past the file", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 4096, 8192, 0, 12287,
         -1, UPDATE_WRITE_REFUSED_FILE_RANGE},
        {"no wrap past 32 bits", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 0xFFFFFFF0u, 0x20, 0,
         0x100000000ll, -1, UPDATE_WRITE_REFUSED_FILE_RANGE},
        {"no file", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 0, 1, 0, -1, -1,
         UPDATE_WRITE_REFUSED_FILE_RANGE},
        {"larger than the partition", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 0, 0x10001, 0,
         0x20000, 0x10000, UPDATE_WRITE_REFUSED_PARTITION},
        {"partition size unknown", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", BIN, 0, 0x10001, 0,
         0x20000, -1, UPDATE_WRITE_RUNS},
        {"argument too long", pstL0, UPDATE_FLASH_NAND, "/dev/mtd4", sLong.c_str(), 0, 1, 0, 10, -1,
         UPDATE_WRITE_REFUSED_COMMAND},
        {"config is only erased", pstL0, UPDATE_FLASH_NAND, "/dev/mtd3", BIN, 0, 999999, 0, 10, 1,
         UPDATE_WRITE_RUNS},
        {"NOR inside the kernel partition", pstL3, UPDATE_FLASH_NOR, "/dev/mtd4", BIN, 0, 0x1000,
         0x270000, 0x1000, -1, UPDATE_WRITE_RUNS},
        {"NOR past the kernel partition", pstL3, UPDATE_FLASH_NOR, "/dev/mtd4", BIN, 0, 0x1000,
         0x56F001, 0x1000, -1, UPDATE_WRITE_REFUSED_CHIP_RANGE},
        {"NOR before the kernel partition", pstL3, UPDATE_FLASH_NOR, "/dev/mtd4", BIN, 0, 0x10,
         0x26FFFF, 0x1000, -1, UPDATE_WRITE_REFUSED_CHIP_RANGE},
    };
    for (const Case& c : astCases) {
        // A plan is made first, as in a real write, because the check also needs the commands:
        // their argument lengths, and whether there is a copy at all.
        UPDATE_WRITE_PLAN_S stPlan =
            UPDATE_PlanWrite(UPDATE_WRITE_PACKAGE, &YAFFS2, c.pstLayout, c.pszDevice, c.pszBin,
                             c.ulFlashType, c.ulOffset, c.ulLength, c.ulFlash);
        // Filled in by position, so the values must stay in the order of the struct's fields.
        UPDATE_WRITE_TARGET_S stTarget{"entry",   c.pszDevice, c.pszBin, c.ulOffset, c.ulLength,
                                       c.ulFlash, c.llFile,    c.llPart, c.pstLayout};
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_CheckPlannedWrite(stPlan, stTarget), c.enWant) << c.pszName;
        std::string sOut = testing::internal::GetCapturedStdout();
        // A refusal says why in one line; a write that runs says nothing.
        EXPECT_EQ(sOut.empty(), c.enWant == UPDATE_WRITE_RUNS) << c.pszName << ": " << sOut;
    }
    // The layout is shared with other tests in this process, so the link to storage kind 3 is
    // taken off again.
    pstL3->pstStorage = nullptr;
}
