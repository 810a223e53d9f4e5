// The board's own effects of a package run (UPDATE_RunFlow) and of the
// hand-over of a request with words of its own (UPDATE_RunHandOverFlow):
// the fetch, the keyed read, the console, the device's identity, the boot
// environment, the writers, the package's tool and the clean-up.
#pragma once

#include <stdio.h>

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
#include "package/update_decide.h"
#include "package/update_snapshot.h"
#include "platform/text.h"

// The record of the last full update, rewritten after each one.
constexpr const char* UPDATE_RECORD_PATH = "/var/runtime/log/update_record.log";
// Appends the date to the record.
constexpr const char* UPDATE_RECORD_DATE_CMD = "date>>/var/runtime/log/update_record.log";

// Writes the two version lines of the update record to pstFile and flushes.
// 0, or -1 when the write failed.
int32_t UPDATE_WriteRecordLines(FILE* pstFile, const char* pszPrevVersion,
                                const char* pszNewVersion);

// Writes the update record for a package of version pszNewVersion: the
// device's inner version, the package's version and the date. Skipped (with
// a console line) when the file cannot be opened.
void UPDATE_WriteUpdateRecord(const char* pszNewVersion);

class UPDATE_BoardRunEffects final : public UPDATE_RunEffects {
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
    int32_t Verify(const UPDATE_PARAM_S& stParam, const char* pszFile,
                   UPDATE_RUN_RECORD_S* pstRec) override {
        const bool bFetched = UPDATE_IsToolFetch(stParam.usTransType);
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
    int32_t CheckRemote(const UPDATE_PARAM_S& stParam) override {
        int32_t lRet = UPDATE_CheckRemote(&stParam);
        if (lRet != 0 && g_pstLogFile) {
            fclose(g_pstLogFile);
            g_pstLogFile = nullptr;
        }
        return lRet;
    }
    void ReportFail(int32_t lResult) override { UPDATE_ReportFail(lResult); }
    int32_t RunTool(const UPDATE_PARAM_S& stParam, const char* pszExtra,
                    const UPDATE_FILE_S& stTool, const UPDATE_RUN_RECORD_S& stRec,
                    UPDATE_HANDOVER_STEP_E* penStep) override;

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
