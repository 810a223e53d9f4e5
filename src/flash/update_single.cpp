/*
 * Puts one bare image file into its flash partition, driven by the mask and transfer settings in
 * the run's parameters. The mask selects one table row, and that row with the path settings gives
 * the remote name, the local file and the fetch command. UPDATE_SingleImageUpdate runs these steps
 * in order, stops the daemons before the transfer and checks the local file's size before the
 * writer starts. The partition layout in g_pstPartLayout has to be set by then, because it
 * supplies the device node and the flash type.
 */
#include "flash/update_single.h"

#include <string.h>
#include <unistd.h>

#include <string_view>

#include "acquire/update_fetch.h"
#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "entry/update_records.h"
#include "flash/update_flash.h"
#include "package/update_image.h"
#include "platform/text.h"

namespace {

// In the order in which the bits are tested.
constexpr UPDATE_SINGLE_IMAGE_S kSingleImage[] = {
    {UPDATE_IMAGE_UIMAGE, "uImage", UPDATE_SINGLE_UIMAGE_PATH, UPDATE_SLOT_KERNEL},
    {UPDATE_IMAGE_PROGRAM, "program.img", UPDATE_SINGLE_PROGRAM_PATH, UPDATE_SLOT_PROGRAM},
    {UPDATE_IMAGE_ACTIVEX, "activex.img", UPDATE_SINGLE_ACTIVEX_PATH, UPDATE_SLOT_ACTIVEX},
    {UPDATE_IMAGE_UBOOT, "u-boot.bin", UPDATE_SINGLE_UBOOT_PATH, UPDATE_SLOT_UBOOT},
    {UPDATE_IMAGE_SLAVE_UBOOT, "u-boot_slave.bin", UPDATE_SINGLE_SLAVE_UBOOT_PATH,
     UPDATE_SLOT_SLAVE_UBOOT},
    {UPDATE_IMAGE_SLAVE_KERNEL, "uImage_slave", UPDATE_SINGLE_SLAVE_KERNEL_PATH,
     UPDATE_SLOT_SLAVE_KERNEL},
    {UPDATE_IMAGE_SLAVE_PROGRAM, "program_slave.img", UPDATE_SINGLE_SLAVE_PROGRAM_PATH,
     UPDATE_SLOT_SLAVE_PROGRAM},
};

}  // namespace

// One run handles one image: with the uImage and program bits both set, the uImage row is returned
// and the program bit has no effect. The returned pointer refers to the static table, so the
// caller does not free it.
const UPDATE_SINGLE_IMAGE_S* UPDATE_SelectSingleImage(uint32_t ulUpdateType) {
    for (const UPDATE_SINGLE_IMAGE_S& stImage : kSingleImage) {
        if (ulUpdateType & UPDATE_ImageBit(stImage.ulType)) return &stImage;
    }
    return nullptr;
}

// Both output buffers must hold UPDATE_PACKAGE_PATH_SIZE bytes, since that size is assumed here
// and not passed in.
void UPDATE_SingleImagePaths(const UPDATE_PARAM_S* pstParam, const UPDATE_SINGLE_IMAGE_S* pstImage,
                             char* pszRemoteName, char* pszLocalFile) {
    if (pstParam->usPathFlag == 1) {
        std::string_view svPath(pstParam->szPath, PLATFORM_TextLen(pstParam->szPath));
        std::string_view svName(pstImage->pszRemoteName);
        // Joined piece by piece, each cut to what is left of the buffer.
        size_t ulLen = 0;
        for (std::string_view svPiece : {svPath, std::string_view("/"), svName}) {
            PLATFORM_CopyText(pszRemoteName + ulLen, UPDATE_PACKAGE_PATH_SIZE - ulLen, svPiece);
            // Measures what was really stored, so a shortened piece cannot push the next one past
            // the end. With the path "/mnt" and the name "program.img" the length goes 4, 5, 16.
            ulLen += strlen(pszRemoteName + ulLen);
        }
    } else {
        PLATFORM_CopyText(pszRemoteName, UPDATE_PACKAGE_PATH_SIZE, pstImage->pszRemoteName);
    }

    // With a path given and no tool to fetch it, the image is used where it lies, so the joined
    // name is also the local file. Otherwise the row's fixed local path is used.
    bool bInPlace = pstParam->usPathFlag == 1 && !UPDATE_IsToolFetch(pstParam->usTransType);
    PLATFORM_CopyText(pszLocalFile, UPDATE_PACKAGE_PATH_SIZE,
                      bInPlace ? pszRemoteName : pstImage->pszLocalFile);
}

ArgVector UPDATE_SingleImageFetchCmd(const UPDATE_PARAM_S* pstParam, const char* pszRemoteName,
                                     const char* pszLocalFile) {
    return UPDATE_FetchCmd(pstParam->usTransType, pstParam->szRemote, pstParam->szUser,
                           pstParam->szPassword, pszRemoteName, pszLocalFile);
}

int32_t UPDATE_SingleImageUpdate(UPDATE_PARAM_S* pstParam) {
    const UPDATE_SINGLE_IMAGE_S* pstImage = UPDATE_SelectSingleImage(pstParam->usUpdateType);
    if (!pstImage) {
        UPDATE_LOG("not support this type, please check you param!\n");
        return -1;
    }

    char szRemoteName[UPDATE_PACKAGE_PATH_SIZE] = {};
    char szLocalFile[UPDATE_PACKAGE_PATH_SIZE] = {};
    UPDATE_SingleImagePaths(pstParam, pstImage, szRemoteName, szLocalFile);
    ArgVector stCmd = UPDATE_SingleImageFetchCmd(pstParam, szRemoteName, szLocalFile);

    UPDATE_ReportRate(5);
    if (!g_bDaemonsStopped) UPDATE_StopDaemons();
    UPDATE_ReportRate(10);

    // An empty command means that nothing is fetched, and the file is expected at szLocalFile
    // already.
    if (stCmd.Size() > 0) {
        UPDATE_LOG_ONLY("loadinging....\n");
        // The password is shown masked: the log is read by others.
        UPDATE_LOG_ONLY("loading cmd: %s\n", stCmd.Describe().c_str());
        printf("\n");
        fflush(stdout);
        // A failed fetch ends the run before the writer is called, so the partition keeps its
        // contents.
        if (UPDATE_FetchAfresh(&stCmd, {UPDATE_SINGLE_FETCH_ATTEMPTS, false}, szLocalFile) != 0) {
            UPDATE_LOG("load image file failed! please try again!\n");
            return -1;
        }
        UPDATE_LOG_ONLY("loading done!\n");
    }

    UPDATE_ReportRate(40);

    int64_t llSize = UPDATE_GetFileSize(szLocalFile);
    if (llSize < 0) {
        // Nothing to write: the partition is not erased for a missing file.
        UPDATE_LOG("image file %s not found.\n", szLocalFile);
        return UPDATE_SINGLE_NO_FILE;
    }

    if (llSize == 0) {
        // An empty image is no image: erasing for it would leave the
        // partition blank.
        UPDATE_LOG("image file %s is empty.\n", szLocalFile);
        UPDATE_LOG("update uImage failed.\n");
        return -1;
    }

    const char* pszDevice = g_pstPartLayout->astSlot[pstImage->enSlot].pszDevice;
    // The size is compared in 64 bits before it is narrowed: a file of 4294967296 bytes would
    // otherwise reach the writer as length 0. A null device means the current layout names no
    // partition for this slot.
    if (!pszDevice || llSize > static_cast<int64_t>(UINT32_MAX)) {
        UPDATE_LOG("update uImage failed.\n");
        return -1;
    }
    int iRet = UPDATE_WriteFlashImage(pszDevice, szLocalFile, g_pstPartLayout->ulFlashType, 0,
                                      static_cast<uint32_t>(llSize), 0);
    // The writer's own result is passed on, so callers should test for nonzero and not for -1.
    if (iRet != 0) {
        UPDATE_LOG("update uImage failed.\n");
        return iRet;
    }
    return 0;
}
