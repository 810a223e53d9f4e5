#include "entry/update_flow.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "acquire/update_fetch.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "flash/update_layout.h"
#include "package/update_authentic.h"
#include "package/update_comm.h"
#include "package/update_image.h"
#include "platform/text.h"

bool UPDATE_HandsOver(uint16_t usUpdateType, uint16_t usCheckFlag,
                      const UPDATE_FILE_TABLE_S& stTable) {
    const UPDATE_FILE_S* pstTool = stTable.At(
        g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET);
    return (usUpdateType & UPDATE_FIRST_LEVEL_BIT) != 0 && pstTool && pstTool->ulFileLength != 0 &&
           usCheckFlag != 1;
}

namespace {

// The flags of the request, taken once at the start: after a stalled watch
// the main thread rewrites the flags of the record while the worker may
// still run.
struct FLAGS_S {
    uint16_t usUpdateType;
    uint16_t usTransType;
    uint16_t usForceFlag;
    uint16_t usCheckFlag;
};

// A payload refused by its checksum: the table goes, the downloaded package
// and the rate file with it.
int32_t RefuseChecksum(UPDATE_RunEffects& fx, UPDATE_RUN_RECORD_S* pstRec) {
    UPDATE_LOG("%s", UPDATE_CRC_FAILED_MSG);
    pstRec->stTable.pstFileStruct.reset();
    fx.CleanAll();
    return UPDATE_ERR_BAD_CRC;
}

// A tool with signing keys parses nothing of a package before its
// signature holds: the package is fetched, read once into the run's copy
// with the check in the same read, and its head and board list are then
// read from that copy. 0, the fetch's failure, -4 for a refused package
// (the clean-up done), or -1.
int32_t LoadVerified(const UPDATE_PARAM_S& stParam, UPDATE_RunEffects& fx,
                     UPDATE_RUN_RECORD_S* pstRec) {
    int32_t lRet = fx.Fetch(stParam, pstRec);
    fx.Reached(UPDATE_STEP_E::FETCH, lRet);
    if (lRet != 0) {
        UPDATE_LOG("Get remote bin file failed.\n");
        return lRet;
    }
    // What was fetched, or the package where it lies.
    const char* pszFile =
        UPDATE_IsToolFetch(stParam.usTransType) ? UPDATE_PACK_TMP_PATH : pstRec->szRemoteName;
    lRet = fx.Verify(stParam, pszFile, pstRec);
    fx.Reached(UPDATE_STEP_E::SIGNATURE, lRet);
    if (lRet == UPDATE_ERR_BAD_CRC) {
        fx.CleanAll();
        return lRet;
    }
    if (lRet != 0) return lRet;
    UPDATE_LOG_ONLY("open file:%s\n", pstRec->szLocalPath);
    lRet = fx.ReadHead(pstRec);
    fx.Reached(UPDATE_STEP_E::HEAD, lRet);
    return lRet;
}

// Fetches the package and reads its version head, compatibility list and
// sub-image table.
int32_t LoadPackage(UPDATE_PARAM_S* pstParam, UPDATE_RunEffects& fx, UPDATE_RUN_RECORD_S* pstRec) {
    pstRec->pszCompat.reset(static_cast<char*>(calloc(1, UPDATE_PACK_COMPAT_LEN)));
    if (!pstRec->pszCompat) {
        UPDATE_LOG("compare version failed.\n");
        return UPDATE_ERR;
    }

    UPDATE_MakePackagePath(pstParam, pstRec->szRemoteName, pstRec->szLocalPath);

    int32_t lRet = 0;
    if (fx.SignRequired()) {
        lRet = LoadVerified(*pstParam, fx, pstRec);
        // A refused package has said why.
        if (lRet == UPDATE_ERR_BAD_CRC) return lRet;
    } else {
        lRet = fx.FetchHead(*pstParam, pstRec);
        fx.Reached(UPDATE_STEP_E::FETCH, lRet);
    }
    if (lRet != 0) {
        UPDATE_LOG("compare version failed.\n");
        return lRet;
    }

    const bool bTable = fx.ReadTable(pstRec);
    fx.Reached(UPDATE_STEP_E::TABLE, bTable ? UPDATE_OK : UPDATE_ERR);
    if (!bTable) {
        UPDATE_LOG("update failed! please try again!\n");
        return UPDATE_ERR;
    }
    return UPDATE_OK;
}

// A boot loader request of the second level asks the console first.
int32_t ConfirmBootLoader(UPDATE_RunEffects& fx, uint16_t usUpdateType) {
    const bool bUboot = (usUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0;
    if (!bUboot || (usUpdateType & UPDATE_FIRST_LEVEL_BIT)) return UPDATE_OK;
    // No line end: the prompt continues the line.
    UPDATE_LOG("warning: it will be a risk to update u-boot!");
    const int32_t lRet = fx.Confirm();
    fx.Reached(UPDATE_STEP_E::CONFIRM, lRet);
    if (lRet != 0) {
        UPDATE_LOG("\r\nuser quit updating u-boot.bin!\n");
        return UPDATE_ERR;
    }
    return UPDATE_OK;
}

// In a tool with signing keys the signed read took the payload checksum
// along with the signature; once the decision has parsed the head, the
// checksum it states is tested against it (unless forced; always for a
// check-only request), before the boot environment or any image is
// written.
int32_t CheckSignedCrc(UPDATE_RunEffects& fx, const FLAGS_S& stFlags, UPDATE_RUN_RECORD_S* pstRec) {
    if (!fx.SignRequired()) return UPDATE_OK;
    if (stFlags.usForceFlag == 1 && stFlags.usCheckFlag != 1) return UPDATE_OK;
    const uint32_t ulCrc = fx.SignedCrc(*pstRec);
    UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n",
                    static_cast<unsigned>(pstRec->ulHeadCrc), static_cast<unsigned>(ulCrc));
    const int32_t lRet = ulCrc == pstRec->ulHeadCrc ? UPDATE_OK : RefuseChecksum(fx, pstRec);
    fx.Reached(UPDATE_STEP_E::SIGNED_CRC, lRet);
    return lRet;
}

// The boot environment once it must be rewritten: a payload that fails its
// checksum is refused first, with the installation's own message and
// result; a boot loader entry the writer will refuse keeps the environment
// for the old boot loader that stays.
int32_t RewriteBootEnv(UPDATE_RunEffects& fx, uint16_t usForceFlag, UPDATE_RUN_RECORD_S* pstRec) {
    if (usForceFlag != 1 && !fx.PayloadHolds(pstRec->ulHeadCrc, pstRec->szLocalPath)) {
        return RefuseChecksum(fx, pstRec);
    }
    if (!fx.BootLoaderWritable(*pstRec)) {
        UPDATE_LOG("\nboot environment kept: the boot loader cannot be written.\n");
        return UPDATE_OK;
    }
    int32_t lRet = fx.RewriteEnv(*pstRec);
    if (lRet != 0) {
        UPDATE_LOG("\nfailed to update back env iRet %d.\n", static_cast<int>(lRet));
        return UPDATE_ERR;
    }
    UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
    return UPDATE_OK;
}

// Before a boot loader is written, the environment's checksums are brought
// in line with the boot loader the package carries: by the tool that writes
// that boot loader, and only once it can. A package that carries its own
// tool is installed by that tool, which rewrites the environment after its
// own checks (sealed here, the environment would be sealed for a boot loader
// a failed hand-over never writes). A check-only run writes no boot loader,
// so it skips the step whole, messages included: it writes no flash at all.
int32_t KeepBootEnv(UPDATE_RunEffects& fx, const FLAGS_S& stFlags, UPDATE_RUN_RECORD_S* pstRec) {
    if (stFlags.usCheckFlag == 1) return UPDATE_OK;
    if ((stFlags.usUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) == 0) return UPDATE_OK;
    int32_t lRet = UPDATE_OK;
    if (UPDATE_HandsOver(stFlags.usUpdateType, stFlags.usCheckFlag, pstRec->stTable)) {
        UPDATE_LOG("\nboot environment left to the package's update tool.\n");
    } else {
        const UPDATE_ENV_NEED_E enNeed = fx.EnvNeed(*pstRec);
        UPDATE_LogEnvNeed(enNeed);
        if (enNeed == UPDATE_ENV_NO_NEED) {
            UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
        } else {
            lRet = RewriteBootEnv(fx, stFlags.usForceFlag, pstRec);
        }
    }
    fx.Reached(UPDATE_STEP_E::BOOT_ENV, lRet);
    return lRet;
}

// A check-only request ends with the payload checksum test.
int32_t CheckOnly(UPDATE_RunEffects& fx, UPDATE_RUN_RECORD_S* pstRec) {
    int32_t lRet = UPDATE_OK;
    if (!fx.PayloadHolds(pstRec->ulHeadCrc, pstRec->szLocalPath)) {
        lRet = RefuseChecksum(fx, pstRec);
    } else {
        pstRec->bDone = true;
    }
    fx.Reached(UPDATE_STEP_E::CHECK_ONLY, lRet);
    return lRet;
}

// Installs the requested images and writes the update record of a request
// that covered the "all" set.
int32_t InstallAndRecord(UPDATE_PARAM_S* pstParam, UPDATE_RunEffects& fx, uint16_t usUpdateType,
                         UPDATE_RUN_RECORD_S* pstRec) {
    fx.StopDaemons();

    UPDATE_TYPE_REQ_S stReq{};
    stReq.pstParam = pstParam;
    stReq.pszBinFile = pstRec->szLocalPath;
    stReq.pstFileStruct = pstRec->stTable.pstFileStruct.get();
    stReq.ulFileCount = pstRec->stTable.ulFileCount;
    stReq.ulCrc = pstRec->ulHeadCrc;
    int32_t lRet = UPDATE_RunPasses(fx, &stReq);
    fx.Reached(UPDATE_STEP_E::INSTALL, lRet);
    if (lRet != 0) {
        UPDATE_LOG("update failed! please try again!, ulRet=%d\n", static_cast<int>(lRet));
        return lRet;
    }

    fx.ReportRate(99);
    fx.ReportRate(100);
    if (UPDATE_CoversAllSet(g_pstPartLayout->ulImageMask, usUpdateType)) {
        // The head now reads as the package version, the decision having cut
        // it; a head without any NUL is bounded by its buffer.
        const char* pszHead = pstRec->szHead;
        char szPackVer[UPDATE_PACK_HEAD_LEN + 1];
        PLATFORM_CopyText(szPackVer,
                          std::string_view(pszHead, strnlen(pszHead, sizeof(pstRec->szHead))));
        fx.WriteUpdateRecord(szPackVer);
    }
    UPDATE_LOG("done!\n");
    pstRec->stTable.pstFileStruct.reset();
    fx.CleanTemp();
    return UPDATE_OK;
}

}  // namespace

int32_t UPDATE_RunFlow(UPDATE_PARAM_S* pstParam, UPDATE_RunEffects& fx,
                       UPDATE_RUN_RECORD_S* pstRec) {
    const FLAGS_S stFlags{pstParam->usUpdateType, pstParam->usTransType, pstParam->usForceFlag,
                          pstParam->usCheckFlag};

    UPDATE_LOG_ONLY("UPDATE_LoadUpdate\n");
    // With a server involved the daemons stop before the fetch.
    if (UPDATE_IsToolFetch(stFlags.usTransType)) fx.StopDaemons();

    int32_t lRet = LoadPackage(pstParam, fx, pstRec);
    if (lRet != 0) return lRet;

    lRet = ConfirmBootLoader(fx, stFlags.usUpdateType);
    if (lRet != 0) return lRet;

    lRet = fx.Decide(stFlags.usForceFlag, pstRec);
    fx.Reached(UPDATE_STEP_E::DECISION, lRet);
    if (lRet != 0) {
        UPDATE_LOG("check update valid failed.\n");
        return lRet;
    }

    lRet = CheckSignedCrc(fx, stFlags, pstRec);
    if (lRet != 0) return lRet;

    lRet = KeepBootEnv(fx, stFlags, pstRec);
    if (lRet != 0) return lRet;

    pstRec->pszCompat.reset();

    if (stFlags.usCheckFlag == 1) return CheckOnly(fx, pstRec);
    return InstallAndRecord(pstParam, fx, stFlags.usUpdateType, pstRec);
}

int32_t UPDATE_RunHandOverFlow(UPDATE_PARAM_S* pstParam, const char* pszExtra,
                               UPDATE_RunEffects& fx, UPDATE_RUN_RECORD_S* pstRec) {
    int32_t lRet = fx.CheckRemote(*pstParam);
    if (lRet != 0) return lRet;

    UPDATE_MakePackagePath(pstParam, pstRec->szRemoteName, pstRec->szLocalPath);
    lRet = fx.Fetch(*pstParam, pstRec);
    fx.Reached(UPDATE_STEP_E::FETCH, lRet);
    if (lRet != 0) {
        UPDATE_LOG("Get File failed.\n");
        fx.ReportFail(lRet);
        return lRet;
    }

    // A tool with signing keys reads only the verified copy from here on.
    if (fx.SignRequired()) {
        lRet = fx.Verify(*pstParam, pstRec->szLocalPath, pstRec);
        fx.Reached(UPDATE_STEP_E::SIGNATURE, lRet);
        if (lRet != 0) {
            fx.ReportFail(lRet);
            return lRet;
        }
    }

    const bool bTable = fx.ReadTable(pstRec);
    fx.Reached(UPDATE_STEP_E::TABLE, bTable ? UPDATE_OK : UPDATE_ERR);
    if (!bTable) {
        UPDATE_LOG("update failed! please try again!\n");
        fx.ReportFail(UPDATE_ERR);
        return UPDATE_ERR;
    }

    const UPDATE_FILE_S* pstTool = pstRec->stTable.At(
        g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET);
    const bool bTool = pstTool && pstTool->ulFileLength != 0;
    fx.Reached(UPDATE_STEP_E::TOOL, bTool ? UPDATE_OK : UPDATE_ERR);
    if (!bTool) {
        UPDATE_LOG("RelocateUpdate failed.\n");
        fx.ReportFail(UPDATE_OK);
        return UPDATE_ERR;
    }

    UPDATE_HANDOVER_STEP_E enStep = UPDATE_HANDOVER_STEP_E::CHECK;
    lRet = fx.RunTool(*pstParam, pszExtra, *pstTool, *pstRec, &enStep);
    // A package refused, or one its tool could not be taken from, is
    // reported as the run's failure; the later steps return their value
    // unreported (the launch logs its own).
    if (lRet == 0 || enStep > UPDATE_HANDOVER_STEP_E::EXTRACT) return lRet;
    if (enStep == UPDATE_HANDOVER_STEP_E::EXTRACT) UPDATE_LOG("RelocateUpdate failed.\n");
    fx.ReportFail(lRet);
    return lRet;
}

namespace {

// Names of the images in the success report, by image-mask bit; bit 6 (the
// first-level mark) and bit 11 (tvconfig) are not reported.
constexpr const char* kResultName[] = {
    "uImage", "program", "uboot",       "config",       "bootlogo",      "activex",
    nullptr,  "oem",     "slave_uboot", "slave_kernel", "slave_program",
};

}  // namespace

void UPDATE_ReportResult(const UPDATE_PARAM_S* pstParam) {
    uint32_t ulType = pstParam->usUpdateType;
    // A first-level request: the handed-over tool reports, or nobody.
    if (ulType & UPDATE_FIRST_LEVEL_BIT) return;
    if (UPDATE_CoversAllSet(g_pstPartLayout->ulImageMask, ulType)) {
        UPDATE_LOG("update all success!\n");
        return;
    }
    for (uint32_t ulBit = 0; ulBit < sizeof(kResultName) / sizeof(kResultName[0]); ++ulBit) {
        if ((ulType & (1u << ulBit)) && kResultName[ulBit]) {
            UPDATE_LOG("update %s success!\n", kResultName[ulBit]);
        }
    }
}

int32_t UPDATE_EndRun(UPDATE_PARAM_S* pstParam, int32_t lResult, UPDATE_EndEffects& fx) {
    if (lResult != UPDATE_OK) {
        if (pstParam->usCheckFlag == 1) {
            UPDATE_LOG("load or update failed!err:%d\n", static_cast<int>(lResult));
            pstParam->usRebootFlag = 0;
            fx.CleanAll();
        } else {
            UPDATE_LOG("Update failed. System reboot soon...\n");
            pstParam->usRebootFlag = 1;
            pstParam->usCheckFlag = 0;
        }
    }
    fx.UnlockFlash();
    if (lResult == UPDATE_OK) UPDATE_ReportResult(pstParam);
    if (pstParam->usRebootFlag == 1 && pstParam->usCheckFlag == 0) {
        // No line end: the reboot follows directly.
        if (lResult == UPDATE_OK) UPDATE_LOG("Update success. System reboot now...");
        fx.Reboot();
    }
    return lResult;
}
