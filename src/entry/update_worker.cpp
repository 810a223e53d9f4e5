#include "entry/update_worker.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "acquire/update_fetch.h"
#include "entry/update_cmd.h"
#include "entry/update_confirm.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_progress.h"
#include "entry/update_run.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

// Transfer types that involve a server: the daemons stop before the fetch.
bool UsesServer(uint16_t usTransType) {
    return usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP || usTransType == 4;
}

// The steps of one worker run. Every failure returns its code; the caller
// reports it once the buffers are released.
int32_t RunLoadUpdate(UPDATE_PARAM_S* pstParam, bool* pbDone) {
    const uint16_t usUpdateType = pstParam->usUpdateType;
    const uint16_t usTransType = pstParam->usTransType;
    const uint16_t usForceFlag = pstParam->usForceFlag;
    const uint16_t usCheckFlag = pstParam->usCheckFlag;

    UPDATE_LOG_ONLY("UPDATE_LoadUpdate\n");
    if (UsesServer(usTransType) && !g_bDaemonsStopped) UPDATE_StopDaemons();

    char szHead[UPDATE_PACK_HEAD_LEN] = {};
    UniqueMalloc<char> pszCompat(static_cast<char*>(calloc(1, UPDATE_PACK_COMPAT_LEN)));
    if (!pszCompat) {
        UPDATE_LOG("compare version failed.\n");
        return -1;
    }

    char szRemoteName[UPDATE_PACKAGE_PATH_SIZE] = {};
    char szLocalPath[UPDATE_PACKAGE_PATH_SIZE] = {};
    UPDATE_MakePackagePath(pstParam, szRemoteName, szLocalPath);

    int32_t lRet = UPDATE_GetRemoteVersion(usTransType, pstParam->szRemote, pstParam->szUser,
                                           pstParam->szPassword, szRemoteName, pstParam->szCloudUrl,
                                           szHead, pszCompat.get());
    if (lRet != 0) {
        UPDATE_LOG("compare version failed.\n");
        return lRet;
    }

    UPDATE_FILE_TABLE_S stTable;
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(szLocalPath, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) {
        UPDATE_LOG("update failed! please try again!\n");
        return -1;
    }

    const bool bUboot = (usUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0;
    if (bUboot && !(usUpdateType & UPDATE_FIRST_LEVEL_BIT)) {
        // No line end: the prompt continues the line.
        UPDATE_LOG("warning: it will be a risk to update u-boot!");
        if (UPDATE_Confirm() != 0) {
            UPDATE_LOG("\r\nuser quit updating u-boot.bin!\n");
            return -1;
        }
    }

    uint32_t ulHeadCrc = 0;
    lRet = UPDATE_CheckUpdateValid(usForceFlag, szHead, pszCompat.get(), &ulHeadCrc);
    if (lRet != 0) {
        UPDATE_LOG("check update valid failed.\n");
        return lRet;
    }

    // A first-level request for a package that carries its own update tool
    // is installed by that tool, which rewrites the environment itself after
    // its own checks; sealed here, the environment would be sealed for a
    // boot loader that a failed hand-over never writes.
    const UPDATE_FILE_S* pstTool = stTable.At(
        g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET);
    const bool bHandsOver = (usUpdateType & UPDATE_FIRST_LEVEL_BIT) != 0 && pstTool &&
                            pstTool->ulFileLength != 0 && usCheckFlag != 1;

    if (bUboot && bHandsOver) {
        UPDATE_LOG("\nboot environment left to the package's update tool.\n");
    } else if (bUboot) {
        if (UPDATE_NeedUpdateEnv() == 1) {
            // The rewrite seals the environment for the package's boot
            // loader. A package whose payload is not the one its head states
            // never gets that boot loader written (the installation refuses
            // it), so it is refused here, before the environment changes,
            // with the installation's own message and result.
            if (usForceFlag != 1 && UPDATE_CheckPackCrc(ulHeadCrc, szLocalPath) != 0) {
                UPDATE_LOG("update check crc failed.\n");
                stTable.pstFileStruct.reset();
                UPDATE_CleanAll();
                return -4;
            }
            // A boot loader entry the writer will refuse (absent, outside the
            // package, larger than its partition) keeps the environment as
            // it is, for the old boot loader that stays; the installation
            // then fails that row with its own messages.
            const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[UPDATE_SLOT_UBOOT];
            const UPDATE_FILE_S* pstUboot = stTable.At(stSlot.ulFileIndex);
            if (!stSlot.pszDevice || !pstUboot || pstUboot->ulFileLength == 0 ||
                !UPDATE_WriteFlashEntryCanRun(pstUboot->szFileName, stSlot.pszDevice, szLocalPath,
                                              g_pstPartLayout->ulFlashType, pstUboot->ulFileOffset,
                                              pstUboot->ulFileLength, pstUboot->ulFlashOffset)) {
                UPDATE_LOG("\nboot environment kept: the boot loader cannot be written.\n");
            } else {
                lRet = UPDATE_UpdateEnvCrc();
                if (lRet != 0) {
                    UPDATE_LOG("\nfailed to update back env iRet %d.\n", static_cast<int>(lRet));
                    return -1;
                }
                UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
            }
        } else {
            UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
        }
    }

    pszCompat.reset();

    if (usCheckFlag == 1) {
        if (UPDATE_CheckPackCrc(ulHeadCrc, szLocalPath) != 0) {
            UPDATE_LOG("update check crc failed.\n");
            stTable.pstFileStruct.reset();
            UPDATE_CleanAll();
            return -4;
        }
        *pbDone = true;
        return 0;
    }

    if (!g_bDaemonsStopped) UPDATE_StopDaemons();

    UPDATE_TYPE_REQ_S stReq{};
    stReq.pstParam = pstParam;
    stReq.pszBinFile = szLocalPath;
    stReq.pstFileStruct = stTable.pstFileStruct.get();
    stReq.ulFileCount = stTable.ulFileCount;
    stReq.ulCrc = ulHeadCrc;
    lRet = UPDATE_UpdateByType(&stReq);
    if (lRet != 0) {
        UPDATE_LOG("update failed! please try again!, ulRet=%d\n", static_cast<int>(lRet));
        return lRet;
    }

    UPDATE_ReportRate(99);
    UPDATE_ReportRate(100);
    if (UPDATE_CoversAllSet(g_pstPartLayout->ulImageMask, usUpdateType)) {
        // The head now reads as the package version, the decision having cut
        // it; a head without any NUL is bounded by its buffer.
        char szPackVer[UPDATE_PACK_HEAD_LEN + 1];
        PLATFORM_CopyText(szPackVer, std::string_view(szHead, strnlen(szHead, sizeof(szHead))));
        UPDATE_WriteUpdateRecord(szPackVer);
    }
    UPDATE_LOG("done!\n");
    stTable.pstFileStruct.reset();
    UPDATE_CleanTemp();
    return 0;
}

}  // namespace

int32_t UPDATE_WriteRecordLines(FILE* pstFile, const char* pszPrevVersion,
                                const char* pszNewVersion) {
    // "Verion" is how the device's readers know these lines.
    if (fprintf(pstFile, "Previous Verion: %s\n", pszPrevVersion) < 0) return -1;
    if (fprintf(pstFile, "Upgraded Verion: %s\n", pszNewVersion) < 0) return -1;
    return fflush(pstFile) == 0 ? 0 : -1;
}

void UPDATE_WriteUpdateRecord(const char* pszNewVersion) {
    char szPubVer[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szNewVer[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szInnVer[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szBuildDate[UPDATE_BUILD_DATE_SIZE] = {};
    char szBuildTime[UPDATE_BUILD_TIME_SIZE] = {};
    UPDATE_GetCurrentVersion(szPubVer, szNewVer, szInnVer, szBuildDate, szBuildTime);

    UniqueFile file(fopen(UPDATE_RECORD_PATH, "w+"));
    if (!file) {
        printf("Open recent update log file %s failed\n", UPDATE_RECORD_PATH);
        fflush(stdout);
        return;
    }
    UPDATE_WriteRecordLines(file.get(), szInnVer, pszNewVersion);
    UPDATE_RunShell(UPDATE_RECORD_DATE_CMD);
}

void UPDATE_LoadUpdate(UPDATE_PARAM_S* pstParam) {
    bool bDone = false;
    int32_t lRet = RunLoadUpdate(pstParam, &bDone);
    if (lRet != 0) {
        UPDATE_ReportFail(lRet);
    } else if (bDone) {
        UPDATE_SetProgress(0, 0, 1);
    }
}
