/*
 * Writes the slave board's images from the package file that the request names. A fixed table
 * lists the steps, and UPDATE_UpdateSlave walks it, running a step when its type was requested and
 * its partition exists. The slot links the two sides: it gives the target device and the index of
 * the image in the package's file list. The first failed write ends the walk.
 */
#include "flash/update_slave.h"

#include <stdint.h>
#include <string.h>

#include <array>
#include <string>

#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "package/update_image.h"
#include "package/update_pack.h"

namespace {

struct SLAVE_STEP_S {
    uint32_t ulMask;          // the slave image type and the matching main type
    uint32_t ulStorageEntry;  // partition that must exist
    // Indexes astSlot of the layout, which yields both the device node and the file index.
    UPDATE_PART_SLOT_E enSlot;
    const char* pszName;  // the image in log lines
    const char* pszStart;
    const char* pszFailed;
    uint32_t ulRateAfter;  // rate reported after the step, 0 for none
};

// Each mask also holds the main board's bit, so a request for the uImage alone writes the slave
// kernel too. The order matters: the boot loader comes last, so a failed kernel or program write
// leaves it untouched.
constexpr std::array<SLAVE_STEP_S, 3> SLAVE_STEPS{{
    {UPDATE_ImageBit(UPDATE_IMAGE_UIMAGE) | UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_KERNEL),
     UPDATE_STORAGE_KERNEL_SLAVE, UPDATE_SLOT_SLAVE_KERNEL, "slave uImage",
     "update slave uImage......\n", "update slave uImage failed.\n", 90},
    {UPDATE_ImageBit(UPDATE_IMAGE_PROGRAM) | UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_PROGRAM),
     UPDATE_STORAGE_PROGRAM_SLAVE, UPDATE_SLOT_SLAVE_PROGRAM, "slave program",
     "update slave program......\n", "update slave program failed.\n", 95},
    {UPDATE_ImageBit(UPDATE_IMAGE_UBOOT) | UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_UBOOT),
     UPDATE_STORAGE_UBOOT_SLAVE, UPDATE_SLOT_SLAVE_UBOOT, "slave u-boot",
     "loading slave u-boot.bin....\n", "update uboot failed.\n", 0},
}};

// A layout without a storage table, or an entry of size 0, counts as having no such partition.
bool PartitionExists(const UPDATE_PART_LAYOUT_S* pstLayout, uint32_t ulEntry) {
    return pstLayout->pstStorage && pstLayout->pstStorage->astPart[ulEntry].ulSize != 0;
}

}  // namespace

int UPDATE_UpdateSlave(const UPDATE_TYPE_REQ_S* pstReq) {
    const UPDATE_PART_LAYOUT_S* pstLayout = g_pstPartLayout;
    if (!pstReq || !pstLayout) return -1;

    for (const SLAVE_STEP_S& stStep : SLAVE_STEPS) {
        // A step that fails either test writes nothing but still reports its rate below, so
        // progress moves on to 90 and 95 on devices without slave partitions.
        if ((pstReq->ulType & stStep.ulMask) != 0 &&
            PartitionExists(pstLayout, stStep.ulStorageEntry)) {
            UPDATE_LOG("%s", stStep.pszStart);
            const UPDATE_PART_SLOT_S& stSlot = pstLayout->astSlot[stStep.enSlot];
            const UPDATE_FILE_S& stFile = UPDATE_FileEntryOrAbsent(
                pstReq->pstFileStruct, pstReq->ulFileCount, stSlot.ulFileIndex);
            UPDATE_LOG_ONLY("read FileName:%.128s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                            stFile.szFileName, static_cast<int>(stFile.ulFileLength),
                            static_cast<int>(stFile.ulFileOffset),
                            static_cast<int>(stFile.ulFlashOffset));
            // As on the first level: a package without the image leaves the
            // partition as it is.
            if (stFile.ulFileLength == 0) {
                UPDATE_LOG("the package carries no %s image, %s left as it is.\n", stStep.pszName,
                           stSlot.pszDevice);
                // Reported here as well, because the continue skips the report at the end of the
                // loop.
                if (stStep.ulRateAfter != 0) UPDATE_ReportRate(stStep.ulRateAfter);
                continue;
            }
            // The name field may be filled to its last byte without a terminator. The bounded
            // length keeps the read inside the field, and the string adds the terminator that
            // c_str() needs.
            std::string sName(stFile.szFileName,
                              strnlen(stFile.szFileName, sizeof(stFile.szFileName)));
            int iRet = UPDATE_WriteFlashEntry(sName.c_str(), stSlot.pszDevice, pstReq->pszBinFile,
                                              pstLayout->ulFlashType, stFile.ulFileOffset,
                                              stFile.ulFileLength, stFile.ulFlashOffset);
            // Returning here skips the remaining steps and this step's rate.
            if (iRet != 0) {
                UPDATE_LOG_ONLY("%s", stStep.pszFailed);
                return iRet;
            }
        }
        if (stStep.ulRateAfter != 0) UPDATE_ReportRate(stStep.ulRateAfter);
    }
    return 0;
}
