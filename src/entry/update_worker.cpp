#include "entry/update_worker.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "acquire/update_fetch.h"
#include "entry/update_cmd.h"
#include "entry/update_confirm.h"
#include "entry/update_flow.h"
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

// The board's effects of a package run: the fetch, the keyed read, the
// console, the device's identity, the boot environment, the writers and
// the clean-up.
class BoardEffects final : public UPDATE_RunEffects {
  public:
    bool SignRequired() override { return UPDATE_SignRequired(); }
    void StopDaemons() override {
        if (!g_bDaemonsStopped) UPDATE_StopDaemons();
    }
    int32_t FetchHead(const UPDATE_PARAM_S& stParam, UPDATE_RUN_RECORD_S* pstRec) override {
        return UPDATE_GetRemoteVersion(stParam.usTransType, stParam.szRemote, stParam.szUser,
                                       stParam.szPassword, pstRec->szRemoteName, stParam.szCloudUrl,
                                       pstRec->szHead, pstRec->pszCompat.get());
    }
    int32_t Fetch(const UPDATE_PARAM_S& stParam, UPDATE_RUN_RECORD_S* pstRec) override {
        return UPDATE_LoadRemoteFile(stParam.usTransType, stParam.szRemote, stParam.szUser,
                                     stParam.szPassword, pstRec->szRemoteName, stParam.szCloudUrl);
    }
    int32_t Verify(const UPDATE_PARAM_S& stParam, UPDATE_RUN_RECORD_S* pstRec) override {
        const bool bFetched = UPDATE_IsToolFetch(stParam.usTransType);
        const char* pszFile = bFetched ? UPDATE_PACK_TMP_PATH : pstRec->szRemoteName;
        int32_t lRet = UPDATE_TakeSnapshot(
            pszFile, bFetched || stParam.usTransType == UPDATE_TRANS_CLOUD, &m_stSnapshot);
        if (lRet == 0) PLATFORM_CopyText(pstRec->szLocalPath, m_stSnapshot.Path());
        return lRet;
    }
    int32_t ReadHead(UPDATE_RUN_RECORD_S* pstRec) override {
        return UPDATE_ReadPackageHead(pstRec->szLocalPath, pstRec->szHead, pstRec->pszCompat.get());
    }
    bool ReadTable(UPDATE_RUN_RECORD_S* pstRec) override {
        UPDATE_FILE_TABLE_S& stTable = pstRec->stTable;
        stTable.pstFileStruct.reset(
            UPDATE_ReadFileStruct(pstRec->szLocalPath, &stTable.ulFileCount));
        return stTable.pstFileStruct != nullptr;
    }
    int32_t Confirm() override { return UPDATE_Confirm(); }
    int32_t Decide(uint16_t usForceFlag, UPDATE_RUN_RECORD_S* pstRec) override {
        return UPDATE_CheckUpdateValid(usForceFlag, pstRec->szHead, pstRec->pszCompat.get(),
                                       &pstRec->ulHeadCrc, &pstRec->stDecided);
    }
    uint32_t SignedCrc(const UPDATE_RUN_RECORD_S& /*stRec*/) override { return m_stSnapshot.Crc(); }
    UPDATE_ENV_NEED_E EnvNeed(const UPDATE_RUN_RECORD_S& stRec) override {
        return UPDATE_ReadEnvNeed(stRec.stDecided);
    }
    bool BootLoaderWritable(const UPDATE_RUN_RECORD_S& stRec) override {
        const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[UPDATE_SLOT_UBOOT];
        const UPDATE_FILE_S* pstUboot = stRec.stTable.At(stSlot.ulFileIndex);
        return stSlot.pszDevice && pstUboot && pstUboot->ulFileLength != 0 &&
               UPDATE_WriteFlashEntryCanRun(pstUboot->szFileName, stSlot.pszDevice,
                                            stRec.szLocalPath, g_pstPartLayout->ulFlashType,
                                            pstUboot->ulFileOffset, pstUboot->ulFileLength,
                                            pstUboot->ulFlashOffset);
    }
    int32_t RewriteEnv(const UPDATE_RUN_RECORD_S& stRec) override {
        return UPDATE_UpdateEnvCrc(stRec.stDecided);
    }
    void WriteUpdateRecord(const char* pszPackVer) override {
        UPDATE_WriteUpdateRecord(pszPackVer);
    }
    void CleanTemp() override { UPDATE_CleanTemp(); }

    // The passes: the board's own.
    bool PayloadHolds(uint32_t ulCrc, const char* pszBinFile) override {
        return m_stPass.PayloadHolds(ulCrc, pszBinFile);
    }
    void CleanAll() override { m_stPass.CleanAll(); }
    void ReportRate(uint32_t ulRate) override { m_stPass.ReportRate(ulRate); }
    int RemoveOem() override { return m_stPass.RemoveOem(); }
    int HandOver(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink,
                 const UPDATE_FILE_S& stTool) override {
        return m_stPass.HandOver(pstReq, pstLink, stTool);
    }
    int PrepareImages(const UPDATE_TYPE_REQ_S* pstReq) override {
        return m_stPass.PrepareImages(pstReq);
    }
    void StopCollectors() override { m_stPass.StopCollectors(); }
    int WriteRow(const UPDATE_TYPE_REQ_S* pstReq, const UPDATE_WRITE_ROW_S& stRow) override {
        return m_stPass.WriteRow(pstReq, stRow);
    }
    int UpdateSlave(const UPDATE_TYPE_REQ_S* pstReq) override {
        return m_stPass.UpdateSlave(pstReq);
    }
    void EndPass(const UPDATE_LINK_S& stLink) override { m_stPass.EndPass(stLink); }

  private:
    UPDATE_BoardPassEffects m_stPass;
    // In a tool with signing keys, the package every step after the check
    // reads (the record's szLocalPath names it).
    UPDATE_Snapshot m_stSnapshot;
};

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
    int32_t lRet = UPDATE_OK;
    bool bDone = false;
    {
        // The record and the effects (the keyed copy) go before the outcome
        // is reported, as the worker's buffers always did.
        BoardEffects stBoard;
        UPDATE_RUN_RECORD_S stRec;
        lRet = UPDATE_RunFlow(pstParam, stBoard, &stRec);
        bDone = stRec.bDone;
    }
    if (lRet != 0) {
        UPDATE_ReportFail(lRet);
    } else if (bDone) {
        UPDATE_SetProgress(0, 0, 1);
    }
}
