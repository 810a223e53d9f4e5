/*
 * Checks the small steps around an update run: telling whether the tool runs from its copy in
 * /tmp, reporting the updated images, starting a thread and writing the version record. The report
 * is checked through captured stdout and the record through a temporary stream read back by
 * ReadAll. The report test first fills the global g_pstPartLayout.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "entry/update_board_effects.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_run.h"
#include "flash/update_layout.h"

namespace {

std::string ReadAll(FILE* pstFile) {
    std::string s;
    // The writer leaves the position at the end, so without this nothing would be read. C also
    // requires a repositioning or a flush between writing and reading on one stream.
    rewind(pstFile);
    char acBuf[1024];
    size_t n;
    while ((n = fread(acBuf, 1, sizeof(acBuf), pstFile)) > 0) s.append(acBuf, n);
    return s;
}

}  // namespace

TEST(Relocate, OnlyTheTwoRunCopiesCountAsRelocated) {
    EXPECT_EQ(UPDATE_IsRelocated("/tmp/memupdate"), 1);
    EXPECT_EQ(UPDATE_IsRelocated("/tmp/busybox"), 1);
    // Near misses that a prefix, suffix or substring comparison would accept; only the whole path
    // may match.
    for (const char* pszPath : {"/usr/bin/update", "/tmp/memupdate2", "/tmp/busybox/", "memupdate",
                                "/mnt/usb/tmp/memupdate", ""}) {
        EXPECT_EQ(UPDATE_IsRelocated(pszPath), 0) << pszPath;
    }
}

TEST(ReportResult, CoversAllSetComparesOnlyTheAllBits) {
    struct Case {
        uint32_t ulLayoutMask;
        uint32_t ulType;
        int32_t lWanted;
    };
    // The bits that count are 0xa3, cut down to those the layout has. Layout 0xff needs 0xa3, so
    // type 0x83 fails for lack of 0x20; layout 0x83 needs only 0x83, so the same type passes.
    const Case astCase[] = {
        {0xff, 0xa3, 1},  {0xff, 0xe3, 1},  // the first-level bit does not count
        {0xff, 0xa7, 1},                    // u-boot beside "all" does not count
        {0xff, 0x02, 0},  {0xff, 0x83, 0},  // activex missing
        {0x83, 0x83, 1},                    // a layout without activex
        {0x7ff, 0xa3, 1}, {0xff, 0x0, 0},
    };
    for (const Case& stCase : astCase) {
        EXPECT_EQ(UPDATE_CoversAllSet(stCase.ulLayoutMask, stCase.ulType), stCase.lWanted)
            << std::hex << stCase.ulLayoutMask << " " << stCase.ulType;
    }
}

TEST(ReportResult, ListsEachImageOrAllOrNothingForFirstLevel) {
    ASSERT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
    // The 0x0a3 row means "all" in full only if the layout has each of these bits.
    ASSERT_EQ(g_pstPartLayout->ulImageMask & 0xa3, 0xa3u);
    struct Case {
        uint16_t usType;
        const char* pszWanted;
    };
    // Names come out from the lowest bit up: 0x0b8 is 0x08, 0x10, 0x20 and 0x80, and lacks 0x03,
    // so it is listed image by image. Bit 0x40 silences the report whatever else is set, as 0x044
    // shows.
    const Case astCase[] = {
        {0x003, "update uImage success!\nupdate program success!\n"},
        {0x0a3, "update all success!\n"},
        {0x0e3, ""},  // first level: the handed-over tool reports
        {0x044, ""},
        {0x004, "update uboot success!\n"},
        {0x0b8,
         "update config success!\nupdate bootlogo success!\nupdate activex "
         "success!\nupdate oem success!\n"},
        {0x801, "update uImage success!\n"},  // tvconfig is not reported
        {0x700,
         "update slave_uboot success!\nupdate slave_kernel success!\nupdate "
         "slave_program success!\n"},
    };
    for (const Case& stCase : astCase) {
        UPDATE_PARAM_S stParam{};
        stParam.usUpdateType = stCase.usType;
        testing::internal::CaptureStdout();
        UPDATE_ReportResult(&stParam);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszWanted) << stCase.usType;
    }
}

TEST(StartThread, ThreadIsJoinableAndRunsWithItsArgument) {
    int iSeen = 0;
    pthread_t stThread;
    ASSERT_EQ(UPDATE_StartThread(
                  [](void* pArg) -> void* {
                      *static_cast<int*>(pArg) = 42;
                      // The returned pointer comes back through pthread_join, which lets the test
                      // check the result path as well as the argument.
                      return pArg;
                  },
                  &iSeen, &stThread),
              0);
    void* pRet = nullptr;
    // The join must come before iSeen is read and before it leaves scope, since the thread writes
    // to this stack variable.
    ASSERT_EQ(pthread_join(stThread, &pRet), 0);
    EXPECT_EQ(pRet, &iSeen);
    EXPECT_EQ(iSeen, 42);
}

TEST(UpdateRecord, TwoVersionLinesAsTheDeviceReadsThem) {
    FILE* pstFile = tmpfile();
    ASSERT_NE(pstFile, nullptr);
    ASSERT_EQ(UPDATE_WriteRecordLines(pstFile, "1.2.3", "1.2.4"), 0);
    // The spelling "Verion" is part of the compared text, so changing it in the writer breaks this
    // test.
    EXPECT_EQ(ReadAll(pstFile), "Previous Verion: 1.2.3\nUpgraded Verion: 1.2.4\n");
    fclose(pstFile);
}
