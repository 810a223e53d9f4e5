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
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_authentic.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package/update_snapshot.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

// Transfer types that involve a server: the daemons stop before the fetch.
bool UsesServer(uint16_t usTransType) {
    return UPDATE_IsToolFetch(usTransType);
}

// What the worker holds of the package while it runs.
struct WORK_S {
    char szHead[UPDATE_PACK_HEAD_LEN] = {};
    UniqueMalloc<char> pszCompat;
    char szRemoteName[UPDATE_PACKAGE_PATH_SIZE] = {};
    char szLocalPath[UPDATE_PACKAGE_PATH_SIZE] = {};
    UPDATE_FILE_TABLE_S stTable;
    uint32_t ulHeadCrc = 0;
    // In a tool with signing keys, the package every step after the check
    // reads (szLocalPath names it).
    UPDATE_Snapshot stSnapshot;
};

// A tool with signing keys parses nothing of a package before its
// signature holds: the package is fetched, read once into the run's
// snapshot with the check in the same read, and its head and board list are
// then read from the snapshot. 0, the fetch's failure, -4 for a refused
// package (the clean-up done), or -1.
int32_t LoadVerified(const UPDATE_PARAM_S* pstParam, WORK_S* pstWork) {
    int32_t lRet =
        UPDATE_LoadRemoteFile(pstParam->usTransType, pstParam->szRemote, pstParam->szUser,
                              pstParam->szPassword, pstWork->szRemoteName, pstParam->szCloudUrl);
    if (lRet != 0) {
        UPDATE_LOG("Get remote bin file failed.\n");
        return lRet;
    }
    const bool bFetched = UPDATE_IsToolFetch(pstParam->usTransType);
    const char* pszFile = bFetched ? UPDATE_PACK_TMP_PATH : pstWork->szRemoteName;
    lRet = UPDATE_TakeSnapshot(pszFile, bFetched || pstParam->usTransType == UPDATE_TRANS_CLOUD,
                               &pstWork->stSnapshot);
    if (lRet == UPDATE_ERR_BAD_CRC) {
        UPDATE_CleanAll();
        return lRet;
    }
    if (lRet != 0) return lRet;
    PLATFORM_CopyText(pstWork->szLocalPath, pstWork->stSnapshot.Path());
    UPDATE_LOG_ONLY("open file:%s\n", pstWork->szLocalPath);
    return UPDATE_ReadPackageHead(pstWork->szLocalPath, pstWork->szHead, pstWork->pszCompat.get());
}

// Fetches the package and reads its version head, compatibility list and
// sub-image table.
int32_t LoadPackage(const UPDATE_PARAM_S* pstParam, WORK_S* pstWork) {
    pstWork->pszCompat.reset(static_cast<char*>(calloc(1, UPDATE_PACK_COMPAT_LEN)));
    if (!pstWork->pszCompat) {
        UPDATE_LOG("compare version failed.\n");
        return UPDATE_ERR;
    }

    UPDATE_MakePackagePath(pstParam, pstWork->szRemoteName, pstWork->szLocalPath);

    int32_t lRet = 0;
    if (UPDATE_SignRequired()) {
        lRet = LoadVerified(pstParam, pstWork);
        // A refused package has said why.
        if (lRet == UPDATE_ERR_BAD_CRC) return lRet;
    } else {
        lRet = UPDATE_GetRemoteVersion(
            pstParam->usTransType, pstParam->szRemote, pstParam->szUser, pstParam->szPassword,
            pstWork->szRemoteName, pstParam->szCloudUrl, pstWork->szHead, pstWork->pszCompat.get());
    }
    if (lRet != 0) {
        UPDATE_LOG("compare version failed.\n");
        return lRet;
    }

    UPDATE_FILE_TABLE_S& stTable = pstWork->stTable;
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pstWork->szLocalPath, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) {
        UPDATE_LOG("update failed! please try again!\n");
        return UPDATE_ERR;
    }
    return UPDATE_OK;
}

// A boot loader request of the second level asks the console first.
int32_t ConfirmBootLoader(uint16_t usUpdateType) {
    const bool bUboot = (usUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0;
    if (!bUboot || (usUpdateType & UPDATE_FIRST_LEVEL_BIT)) return UPDATE_OK;
    // No line end: the prompt continues the line.
    UPDATE_LOG("warning: it will be a risk to update u-boot!");
    if (UPDATE_Confirm() != 0) {
        UPDATE_LOG("\r\nuser quit updating u-boot.bin!\n");
        return UPDATE_ERR;
    }
    return UPDATE_OK;
}

// True when this process hands the installation over to the package's own
// update tool: a first-level request for a package that carries one.
bool HandsOver(uint16_t usUpdateType, uint16_t usCheckFlag, const UPDATE_FILE_TABLE_S& stTable) {
    const UPDATE_FILE_S* pstTool = stTable.At(
        g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET);
    return (usUpdateType & UPDATE_FIRST_LEVEL_BIT) != 0 && pstTool && pstTool->ulFileLength != 0 &&
           usCheckFlag != 1;
}

// True when the writer will go on to write the package's boot loader entry
// (present, inside the package, fitting its partition); logs why not.
bool BootLoaderWritable(const WORK_S& stWork) {
    const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[UPDATE_SLOT_UBOOT];
    const UPDATE_FILE_S* pstUboot = stWork.stTable.At(stSlot.ulFileIndex);
    return stSlot.pszDevice && pstUboot && pstUboot->ulFileLength != 0 &&
           UPDATE_WriteFlashEntryCanRun(pstUboot->szFileName, stSlot.pszDevice, stWork.szLocalPath,
                                        g_pstPartLayout->ulFlashType, pstUboot->ulFileOffset,
                                        pstUboot->ulFileLength, pstUboot->ulFlashOffset);
}

// Before a boot loader is written, the environment's checksums are brought
// in line with the boot loader the package carries: by the tool that writes
// that boot loader, and only once it can. A package that carries its own
// tool is installed by that tool, which rewrites the environment after its
// own checks (sealed here, the environment would be sealed for a boot loader
// a failed hand-over never writes). A payload that fails its checksum is
// refused here, before the environment changes, with the installation's own
// message and result. A boot loader entry the writer will refuse keeps the
// environment as it is, for the old boot loader that stays; the
// installation then fails that row with its own messages. A check-only run
// writes no boot loader, so it skips the step whole, messages included: it
// writes no flash at all.
int32_t KeepBootEnv(uint16_t usUpdateType, uint16_t usForceFlag, uint16_t usCheckFlag,
                    WORK_S* pstWork) {
    if (usCheckFlag == 1) return UPDATE_OK;
    if ((usUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) == 0) return UPDATE_OK;
    if (HandsOver(usUpdateType, usCheckFlag, pstWork->stTable)) {
        UPDATE_LOG("\nboot environment left to the package's update tool.\n");
        return UPDATE_OK;
    }
    if (UPDATE_NeedUpdateEnv() != 1) {
        UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
        return UPDATE_OK;
    }
    if (usForceFlag != 1 && UPDATE_CheckPackCrc(pstWork->ulHeadCrc, pstWork->szLocalPath) != 0) {
        UPDATE_LOG("update check crc failed.\n");
        pstWork->stTable.pstFileStruct.reset();
        UPDATE_CleanAll();
        return UPDATE_ERR_BAD_CRC;
    }
    if (!BootLoaderWritable(*pstWork)) {
        UPDATE_LOG("\nboot environment kept: the boot loader cannot be written.\n");
        return UPDATE_OK;
    }
    int32_t lRet = UPDATE_UpdateEnvCrc();
    if (lRet != 0) {
        UPDATE_LOG("\nfailed to update back env iRet %d.\n", static_cast<int>(lRet));
        return UPDATE_ERR;
    }
    UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
    return UPDATE_OK;
}

// In a tool with signing keys the snapshot's read took the payload
// checksum along with the signature; once the decision has parsed the
// head, the checksum it states is tested against it (unless forced; always
// for a check-only request), before the boot environment or any image is
// written.
int32_t CheckSnapshotCrc(WORK_S* pstWork, uint16_t usForceFlag, uint16_t usCheckFlag) {
    if (!UPDATE_SignRequired()) return UPDATE_OK;
    if (usForceFlag == 1 && usCheckFlag != 1) return UPDATE_OK;
    const uint32_t ulCrc = pstWork->stSnapshot.Crc();
    UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n",
                    static_cast<unsigned>(pstWork->ulHeadCrc), static_cast<unsigned>(ulCrc));
    if (ulCrc == pstWork->ulHeadCrc) return UPDATE_OK;
    UPDATE_LOG("update check crc failed.\n");
    pstWork->stTable.pstFileStruct.reset();
    UPDATE_CleanAll();
    return UPDATE_ERR_BAD_CRC;
}

// A check-only request ends with the payload checksum test.
int32_t CheckOnly(WORK_S* pstWork, bool* pbDone) {
    if (UPDATE_CheckPackCrc(pstWork->ulHeadCrc, pstWork->szLocalPath) != 0) {
        UPDATE_LOG("update check crc failed.\n");
        pstWork->stTable.pstFileStruct.reset();
        UPDATE_CleanAll();
        return UPDATE_ERR_BAD_CRC;
    }
    *pbDone = true;
    return UPDATE_OK;
}

// Installs the requested images and writes the update record of a request
// that covered the "all" set.
int32_t InstallAndRecord(UPDATE_PARAM_S* pstParam, uint16_t usUpdateType, WORK_S* pstWork) {
    if (!g_bDaemonsStopped) UPDATE_StopDaemons();

    UPDATE_TYPE_REQ_S stReq{};
    stReq.pstParam = pstParam;
    stReq.pszBinFile = pstWork->szLocalPath;
    stReq.pstFileStruct = pstWork->stTable.pstFileStruct.get();
    stReq.ulFileCount = pstWork->stTable.ulFileCount;
    stReq.ulCrc = pstWork->ulHeadCrc;
    int32_t lRet = UPDATE_UpdateByType(&stReq);
    if (lRet != 0) {
        UPDATE_LOG("update failed! please try again!, ulRet=%d\n", static_cast<int>(lRet));
        return lRet;
    }

    UPDATE_ReportRate(99);
    UPDATE_ReportRate(100);
    if (UPDATE_CoversAllSet(g_pstPartLayout->ulImageMask, usUpdateType)) {
        // The head now reads as the package version, the decision having cut
        // it; a head without any NUL is bounded by its buffer.
        const char* pszHead = pstWork->szHead;
        char szPackVer[UPDATE_PACK_HEAD_LEN + 1];
        PLATFORM_CopyText(szPackVer,
                          std::string_view(pszHead, strnlen(pszHead, sizeof(pstWork->szHead))));
        UPDATE_WriteUpdateRecord(szPackVer);
    }
    UPDATE_LOG("done!\n");
    pstWork->stTable.pstFileStruct.reset();
    UPDATE_CleanTemp();
    return UPDATE_OK;
}

// The steps of one worker run. Every failure returns its code; the caller
// reports it once the buffers are released.
int32_t RunLoadUpdate(UPDATE_PARAM_S* pstParam, bool* pbDone) {
    // Taken once at the start: after a stalled watch the main thread rewrites
    // the flags of the record while this thread may still run.
    const uint16_t usUpdateType = pstParam->usUpdateType;
    const uint16_t usTransType = pstParam->usTransType;
    const uint16_t usForceFlag = pstParam->usForceFlag;
    const uint16_t usCheckFlag = pstParam->usCheckFlag;

    UPDATE_LOG_ONLY("UPDATE_LoadUpdate\n");
    if (UsesServer(usTransType) && !g_bDaemonsStopped) UPDATE_StopDaemons();

    WORK_S stWork;
    int32_t lRet = LoadPackage(pstParam, &stWork);
    if (lRet != 0) return lRet;

    lRet = ConfirmBootLoader(usUpdateType);
    if (lRet != 0) return lRet;

    lRet = UPDATE_CheckUpdateValid(usForceFlag, stWork.szHead, stWork.pszCompat.get(),
                                   &stWork.ulHeadCrc);
    if (lRet != 0) {
        UPDATE_LOG("check update valid failed.\n");
        return lRet;
    }

    lRet = CheckSnapshotCrc(&stWork, usForceFlag, usCheckFlag);
    if (lRet != 0) return lRet;

    lRet = KeepBootEnv(usUpdateType, usForceFlag, usCheckFlag, &stWork);
    if (lRet != 0) return lRet;

    stWork.pszCompat.reset();

    if (usCheckFlag == 1) return CheckOnly(&stWork, pbDone);
    return InstallAndRecord(pstParam, usUpdateType, &stWork);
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
