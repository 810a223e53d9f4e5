/*
 * Checks how a request for one image is turned into a table row, a pair of file names and a
 * download command. A type mask picks an UPDATE_SINGLE_IMAGE_S, the row and the request's transfer
 * and path settings give a remote and a local name, and those names with the server and login go
 * into an ArgVector. The tests take these three steps one at a time and feed fixed inputs to each,
 * so they need neither a network nor a device.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "entry/update_param.h"
#include "flash/update_single.h"

TEST(SingleImage, FirstHandledBitInTableOrderDecides) {
    struct Case {
        uint32_t ulType;
        const char* pszRemote;  // null: not handled
        const char* pszLocal;
        UPDATE_PART_SLOT_E enSlot;
    };
    // The bits overlap on purpose in some rows: 0x003 holds both the kernel bit 0x001 and the
    // program bit 0x002 and must give the kernel, while 0x104 must give u-boot.bin rather than its
    // slave counterpart at 0x100.
    const Case astCase[] = {
        {0x003, "uImage", "/tmp/uImage", UPDATE_SLOT_KERNEL},
        {0x002, "program.img", "/tmp/program.img", UPDATE_SLOT_PROGRAM},
        {0x024, "activex.img", "/tmp/activex.img", UPDATE_SLOT_ACTIVEX},  // activex before u-boot
        {0x104, "u-boot.bin", "/tmp/u-boot.bin", UPDATE_SLOT_UBOOT},
        {0x100, "u-boot_slave.bin", "/tmp/u-boot_slave.bin", UPDATE_SLOT_SLAVE_UBOOT},
        {0x200, "uImage_slave", "/tmp/uImage_slave", UPDATE_SLOT_SLAVE_KERNEL},
        {0x400, "program_slave.img", "/tmp/program_slave.img", UPDATE_SLOT_SLAVE_PROGRAM},
        {0x008, nullptr, nullptr, UPDATE_SLOT_DEVICE},  // config
        {0x010, nullptr, nullptr, UPDATE_SLOT_DEVICE},  // boot logo
        {0x040, nullptr, nullptr, UPDATE_SLOT_DEVICE},  // first-level bit alone
        {0x080, nullptr, nullptr, UPDATE_SLOT_DEVICE},  // oem
        {0x800, nullptr, nullptr, UPDATE_SLOT_DEVICE},  // tvconfig
    };
    for (const Case& stCase : astCase) {
        const UPDATE_SINGLE_IMAGE_S* pstImage = UPDATE_SelectSingleImage(stCase.ulType);
        // Rows without a remote name must select nothing, and the loop moves on because the checks
        // below read through the pointer.
        if (!stCase.pszRemote) {
            EXPECT_EQ(pstImage, nullptr) << stCase.ulType;
            continue;
        }
        ASSERT_NE(pstImage, nullptr) << stCase.ulType;
        EXPECT_STREQ(pstImage->pszRemoteName, stCase.pszRemote);
        EXPECT_STREQ(pstImage->pszLocalFile, stCase.pszLocal);
        EXPECT_EQ(pstImage->enSlot, stCase.enSlot);
    }
}

TEST(SingleImage, RemoteNameAndLocalFileByTransferAndPath) {
    struct Case {
        uint16_t usTrans;
        uint16_t usPathFlag;
        const char* pszPath;
        const char* pszRemote;
        const char* pszLocal;
    };
    // A path goes in front of the remote name, but the local file stays in /tmp unless the
    // transfer is local. With "/mnt/usb" and a local transfer both names are the same file, so
    // nothing has to be copied.
    const Case astCase[] = {
        {UPDATE_TRANS_TFTP, 0, "", "program.img", "/tmp/program.img"},
        {UPDATE_TRANS_FTP, 1, "fw/v2", "fw/v2/program.img", "/tmp/program.img"},
        {4, 1, "d", "d/program.img", "/tmp/program.img"},
        {UPDATE_TRANS_LOCAL, 1, "/mnt/usb", "/mnt/usb/program.img", "/mnt/usb/program.img"},
        {UPDATE_TRANS_LOCAL, 0, "", "program.img", "/tmp/program.img"},
    };
    const UPDATE_SINGLE_IMAGE_S* pstImage = UPDATE_SelectSingleImage(0x2);
    ASSERT_NE(pstImage, nullptr);
    for (const Case& stCase : astCase) {
        // Zeroed anew for each row, so that no path or flag of the row before is left in it.
        UPDATE_PARAM_S stParam{};
        stParam.usTransType = stCase.usTrans;
        stParam.usPathFlag = stCase.usPathFlag;
        snprintf(stParam.szPath, sizeof(stParam.szPath), "%s", stCase.pszPath);
        char szRemote[UPDATE_PACKAGE_PATH_SIZE];
        char szLocal[UPDATE_PACKAGE_PATH_SIZE];
        UPDATE_SingleImagePaths(&stParam, pstImage, szRemote, szLocal);
        EXPECT_STREQ(szRemote, stCase.pszRemote);
        EXPECT_STREQ(szLocal, stCase.pszLocal);
    }
}

TEST(SingleImage, LongPathIsCutToTheNameBuffer) {
    UPDATE_PARAM_S stParam{};
    stParam.usTransType = UPDATE_TRANS_LOCAL;
    stParam.usPathFlag = 1;
    // The last byte stays 0 from the initialisation and ends the text. The 511 letters expected
    // below plus a NUL fill 512 bytes, so neither the slash nor the image name finds room.
    memset(stParam.szPath, 'd', sizeof(stParam.szPath) - 1);
    char szRemote[UPDATE_PACKAGE_PATH_SIZE];
    char szLocal[UPDATE_PACKAGE_PATH_SIZE];
    UPDATE_SingleImagePaths(&stParam, UPDATE_SelectSingleImage(0x1), szRemote, szLocal);
    EXPECT_EQ(std::string(szRemote), std::string(511, 'd'));
    EXPECT_STREQ(szLocal, szRemote);
}

TEST(SingleImage, FetchValuesAreSingleArgumentsAndThePasswordIsMasked) {
    UPDATE_PARAM_S stParam{};
    snprintf(stParam.szRemote, sizeof(stParam.szRemote), "%s", "10.0.0.2");
    snprintf(stParam.szUser, sizeof(stParam.szUser), "%s", "op;rm -rf /");
    snprintf(stParam.szPassword, sizeof(stParam.szPassword), "%s", "s3cret word");

    stParam.usTransType = UPDATE_TRANS_FTP;
    ArgVector stFtp =
        UPDATE_SingleImageFetchCmd(&stParam, "fw dir/program.img", "/tmp/program.img");
    // The size must hold before the loop, which indexes the nine expected words by it.
    ASSERT_EQ(stFtp.Size(), 9u);
    const char* apszFtp[] = {"/bin/busybox",
                             "ftpget",
                             "-u",
                             "op;rm -rf /",
                             "-p",
                             "s3cret word",
                             "10.0.0.2",
                             "/tmp/program.img",
                             "fw dir/program.img"};
    for (size_t i = 0; i < stFtp.Size(); ++i) EXPECT_EQ(stFtp[i], apszFtp[i]) << i;
    EXPECT_EQ(stFtp.Describe(),
              "/bin/busybox ftpget -u op;rm -rf / -p *** 10.0.0.2 /tmp/program.img fw "
              "dir/program.img");

    // The user and password set above are still in stParam, yet the tftp command must carry
    // neither. Transfer type 4 gives the same command as TFTP.
    for (uint16_t usTrans : {uint16_t(UPDATE_TRANS_TFTP), uint16_t(4)}) {
        stParam.usTransType = usTrans;
        ArgVector stTftp = UPDATE_SingleImageFetchCmd(&stParam, "uImage", "/tmp/uImage");
        EXPECT_EQ(stTftp.Describe(),
                  "/bin/busybox tftp -g -r uImage -l /tmp/uImage 10.0.0.2 -b 8192");
    }

    // For these transfers the builder returns an empty vector, which means there is no command to
    // run.
    for (uint16_t usTrans : {uint16_t(UPDATE_TRANS_LOCAL), uint16_t(UPDATE_TRANS_CLOUD)}) {
        stParam.usTransType = usTrans;
        EXPECT_EQ(UPDATE_SingleImageFetchCmd(&stParam, "uImage", "/tmp/uImage").Size(), 0u);
    }
}
