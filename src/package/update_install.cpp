#include "package/update_install.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "acquire/update_replace.h"
#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "entry/update_records.h"
#include "entry/update_tmp_names.h"
#include "entry/update_words.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_slave.h"
#include "oem/update_language.h"
#include "oem/update_oem.h"
#include "package/update_authentic.h"
#include "package/update_image.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package/update_snapshot.h"
#include "platform/argv.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/text.h"

namespace {

constexpr size_t UPDATE_INSTALL_TEXT_LEN = 512;

// The exit status of a program run, with a failure to start it or to wait
// for it as -1.
int RunArgs(ArgVector& stArgs) {
    int iRet = UPDATE_RunProgram(stArgs.Data());
    return iRet < 0 ? -1 : iRet;
}

// The entry at a position of the pass's sub-image table; a position past
// the table reads as an absent entry (length 0), never past the array.
const UPDATE_FILE_S& ReqEntry(const UPDATE_TYPE_REQ_S* pstReq, uint32_t ulPos) {
    return UPDATE_FileEntryOrAbsent(pstReq->pstFileStruct, pstReq->ulFileCount, ulPos);
}

uint32_t ProgramEntryPos() {
    return g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex;
}

bool HasBit(uint32_t ulMask, uint32_t ulImage) {
    return (ulMask & UPDATE_ImageBit(ulImage)) != 0;
}

// Where the handed-over tool finds the package: the package moved to
// "/tmp" when its tool cannot reach it where it is, otherwise its own
// directory. The snapshot of a tool with signing keys stays where it is, in
// its private directory, and is the handed-over tool's snapshot too. 0 with
// pszDir set, or the failure of the move.
int PlacePackage(const char* pszBinFile, char (&szDir)[UPDATE_INSTALL_TEXT_LEN]) {
    const bool bSnapshot = UPDATE_SignRequired() && UPDATE_IsPrivatePackage(pszBinFile);
    if (bSnapshot || UPDATE_NeedRelocate(pszBinFile) != 1) {
        return UPDATE_GetBinDir(pszBinFile, szDir, static_cast<int>(sizeof(szDir)));
    }
    UPDATE_LOG("update relocate %s -> %s\n", pszBinFile, UPDATE_PACK_TMP_PATH);
    ArgVector stCopy{"/bin/cp", "-f", pszBinFile, UPDATE_PACK_TMP_PATH};
    // cp writes into a file that exists at the name, and through a link
    // there: the name is made afresh first, exclusively, as root's own file
    // in the sticky "/tmp", which nobody else can remove or replace, so cp
    // writes into that file and nowhere else.
    int iRet = -1;
    {
        UniqueFd fdCopy(UPDATE_TmpCreate(UPDATE_TMP_PACKAGE, 0644));
        if (fdCopy) iRet = 0;
    }
    if (iRet == 0) iRet = RunArgs(stCopy);
    if (iRet != 0) {
        UPDATE_LOG_ONLY("relocate cmd %s failed.\n", stCopy.Describe().c_str());
        return iRet;
    }
    PLATFORM_CopyText(szDir, "/tmp");
    return 0;
}

// Keeps the package reachable under a second name in szDir while the tool
// runs; an existing name is left as it is. 0 or the link's failure.
int KeepPackageLinked(const UPDATE_TYPE_REQ_S* pstReq, const char* pszDir, UPDATE_LINK_S* pstLink) {
    PLATFORM_CopyText(pstLink->szLink, std::string(pszDir) + "/ln" + pstReq->pszTypeName);
    PLATFORM_CopyText(pstLink->szTarget, std::string(pszDir) + "/" + UPDATE_PACK_NAME);
    struct stat stLinkStat {};
    if (lstat(pstLink->szLink, &stLinkStat) == 0) return 0;
    int iRet = UPDATE_CreateLink(pstLink);
    if (iRet != 0) return iRet;
    pstLink->ulLinked = 1;
    return 0;
}

// Hands the pass over to the package's own tool: extracts it, places the
// package in a directory the tool can read, keeps the package reachable
// under a second name, and runs the tool on the remaining mask.
int HandOver(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink, const UPDATE_FILE_S& stTool) {
    const UPDATE_PARAM_S* pstParam = pstReq->pstParam;
    const char* pszBinFile = pstReq->pszBinFile;

    auto fnPrepare = [&](std::string* psDir, std::string* psWords) {
        char szUpdatePara[UPDATE_INSTALL_TEXT_LEN] = {0};
        pstReq->ulType &= ~UPDATE_ImageBit(UPDATE_IMAGE_UPDATE);
        UPDATE_EncodeUpdateType(pstReq->ulType, 0, szUpdatePara);
        UPDATE_EncodeOptions(pstParam->usForceFlag, 0, szUpdatePara);
        UPDATE_LOG("after encode, szUpdatePara: %s\n", szUpdatePara);

        char szDir[UPDATE_INSTALL_TEXT_LEN] = {0};
        int iRet = PlacePackage(pszBinFile, szDir);
        if (iRet != 0) return iRet;
        iRet = KeepPackageLinked(pstReq, szDir, pstLink);
        if (iRet != 0) return iRet;

        UPDATE_ReportRate(20);
        *psDir = szDir;
        *psWords = szUpdatePara;
        return 0;
    };
    // The installation checked the package already unless the request was
    // forced; a forced request may skip the test for the images, never for
    // the tool that is about to run.
    UPDATE_HANDOVER_S stHandOver{pszBinFile, &stTool, pstParam->usForceFlag == 1, fnPrepare};
    UPDATE_HANDOVER_STEP_E enStep = UPDATE_HANDOVER_STEP_E::CHECK;
    int iRet = UPDATE_RunPackageTool(stHandOver, &enStep);
    if (iRet != 0 && enStep == UPDATE_HANDOVER_STEP_E::CHECK) UPDATE_CleanAll();
    return iRet;
}

// "/tmp/busybox" made afresh as a copy of the running executable. 0 or -1.
int CopySelfToBusybox() {
    char szExe[PLATFORM_EXE_PATH_SIZE] = {0};
    int iErr = PLATFORM_SelfExePath(szExe, sizeof(szExe));
    if (iErr != 0) {
        UPDATE_LOG("read update link failed, error: %s\n", strerror(iErr));
        return -1;
    }
    iErr = UPDATE_TmpCopyAfresh(UPDATE_TMP_TOOL, PLATFORM_SELF_EXE, UPDATE_MADE_FILE_MODE);
    if (iErr == 0) return 0;
    UPDATE_LOG_ONLY("copy of %s to %s failed, error: %s\n", szExe, UPDATE_TOOL_PATH,
                    strerror(iErr));
    UPDATE_LOG("exec cmd %s failed\n",
               ArgVector{"/bin/cp", "-f", szExe, UPDATE_TOOL_PATH}.Describe().c_str());
    return -1;
}

// "/tmp/busybox" as a link to "/tmp/update", in place of whatever had the
// name. 0 or -1.
int LinkBusyboxToSelfTool() {
    if (UPDATE_TmpLinkAfresh(UPDATE_TMP_TOOL, UPDATE_SELF_TOOL) == 0) {
        return 0;
    }
    UPDATE_LOG_ONLY("link %s to %s failed, error: %s\n", UPDATE_TOOL_PATH, UPDATE_SELF_TOOL,
                    strerror(errno));
    char szCmd[UPDATE_INSTALL_TEXT_LEN] = {0};
    snprintf(szCmd, sizeof(szCmd), "ln -s %s %s", UPDATE_SELF_TOOL, UPDATE_TOOL_PATH);
    UPDATE_LOG("exec cmd %s failed\n", szCmd);
    return -1;
}

// "/tmp/busybox" runs the flash applets and the shell work of the writers
// as root, and any local user can write "/tmp": a program found there runs
// only when nobody but root can have put or changed it.
// The running executable itself (the handed-over tool, extracted there by
// the tool that started it) serves as it is. Otherwise:
// - With signing keys, only what this tool makes itself runs: a fresh copy
//   of the running executable; "/tmp/update" is neither run nor touched.
// - Without keys, a root-only "/tmp/busybox" runs as it is, else a link to a
//   root-only "/tmp/update", else a fresh copy of the running executable;
//   whatever else had the name "/tmp/busybox" is removed first, and a
//   "/tmp/update" that is not root-only is left alone.
int ProvideBusybox() {
    if (UPDATE_TmpIsRunning(UPDATE_TMP_TOOL)) return 0;
    if (UPDATE_SignRequired()) return CopySelfToBusybox();
    if (UPDATE_TmpMayRun(UPDATE_TMP_TOOL)) return 0;
    if (UPDATE_TmpMayRun(UPDATE_TMP_SELF_TOOL)) return LinkBusyboxToSelfTool();
    return CopySelfToBusybox();
}

// The runtime partition goes read-only before the configuration partition
// is rewritten, where it is a yaffs2 or jffs2 file system.
void RemountRuntime() {
    const char* pszCmd = nullptr;
    if (UPDATE_CheckCmdlineYaffs2() == 0) {
        pszCmd = "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime";
    } else if (UPDATE_CheckCmdlineJffs2() == 0 ||
               (UPDATE_CheckCmdlineSquashfs() == 0 && UPDATE_CheckRuntimeUbi() != 0)) {
        pszCmd = "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime";
    }
    if (!pszCmd) {
        UPDATE_LOG("remount nothing\n");
        return;
    }
    int iRet = system(pszCmd);
    (void)iRet;
}

}  // namespace

// The kernel, program, tvconfig and boot loader end the pass when their
// write fails. The web resources and the configuration let it go on (the
// boot loader, the configuration and the slave board are still written),
// but their failure is the pass's result all the same: a partition left
// erased or unwritten is never reported as an installed update.
const std::array<UPDATE_WRITE_ROW_S, UPDATE_WRITE_ROW_NUM> g_astWriteRow = {{
    {UPDATE_IMAGE_UIMAGE, UPDATE_SLOT_KERNEL, "uImage", "update uImage......\n",
     "update uImage failed.\n", UPDATE_ROW_FAIL_E::END_PASS, 60},
    {UPDATE_IMAGE_PROGRAM, UPDATE_SLOT_PROGRAM, "program", "update program......\n",
     "update program failed.\n", UPDATE_ROW_FAIL_E::END_PASS, 65},
    {UPDATE_IMAGE_TVCONFIG, UPDATE_SLOT_TVCONFIG, "tvconfig", "update tvconfig......\n",
     "update tvconfig failed.\n", UPDATE_ROW_FAIL_E::END_PASS, 70},
    {UPDATE_IMAGE_ACTIVEX, UPDATE_SLOT_ACTIVEX, "activex", "update web oem activex & logo......\n",
     "update web oem activex & logo failed.\n", UPDATE_ROW_FAIL_E::GO_ON, 80},
    {UPDATE_IMAGE_UBOOT, UPDATE_SLOT_UBOOT, "u-boot", "loading u-boot.bin....\n",
     "update uboot failed.\n", UPDATE_ROW_FAIL_E::END_PASS, 85},
    {UPDATE_IMAGE_CONFIG, UPDATE_SLOT_CONFIG, "config", "loading config....\n",
     "update config failed.\n", UPDATE_ROW_FAIL_E::GO_ON, 0},
}};

UPDATE_ROWS_RESULT_S UPDATE_WriteRows(uint32_t ulType, const UPDATE_ROW_WRITE_F& fnWrite) {
    UPDATE_ROWS_RESULT_S stOut{0, false};
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if (ulType & UPDATE_ImageBit(stRow.ulImage)) {
            int iRet = fnWrite(stRow);
            if (iRet != 0) UPDATE_LOG_ONLY("%s", stRow.pszFail);
            stOut.iResult = UPDATE_PassResult(stOut.iResult, iRet);
            if (iRet != 0 && stRow.enOnFail == UPDATE_ROW_FAIL_E::END_PASS) {
                stOut.bPassEnded = true;
                return stOut;
            }
        }
        if (stRow.ulRate != 0) UPDATE_ReportRate(stRow.ulRate);
    }
    return stOut;
}

namespace {

// Writes the row's image; the result of UPDATE_WriteFlash.
int WriteRow(const UPDATE_TYPE_REQ_S* pstReq, const UPDATE_WRITE_ROW_S& stRow) {
    const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[stRow.enSlot];
    if (stRow.ulImage == UPDATE_IMAGE_CONFIG) {
        UPDATE_LOG("remount config mtd as read-only\n");
        RemountRuntime();
    }
    UPDATE_LOG("%s", stRow.pszStart);
    const UPDATE_FILE_S& stFile = ReqEntry(pstReq, stSlot.ulFileIndex);
    // The name field need not hold a terminator.
    const char* pszReadFmt =
        "read FileName:%.128s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n";
    if (stRow.ulImage == UPDATE_IMAGE_UIMAGE) {
        UPDATE_LOG(pszReadFmt, stFile.szFileName, static_cast<int>(stFile.ulFileLength),
                   static_cast<int>(stFile.ulFileOffset), static_cast<int>(stFile.ulFlashOffset));
    } else {
        UPDATE_LOG_ONLY(pszReadFmt, stFile.szFileName, static_cast<int>(stFile.ulFileLength),
                        static_cast<int>(stFile.ulFileOffset),
                        static_cast<int>(stFile.ulFlashOffset));
    }
    // The layout's mask keeps requests away from slots without a device; a
    // pass mask that reaches one anyway fails its row instead of writing.
    if (!stSlot.pszDevice) return -1;
    // A length of 0 is a package without that image: erasing the partition
    // would only destroy what it holds. The config row writes no data; its
    // erase is the write.
    if (stFile.ulFileLength == 0 && stRow.ulImage != UPDATE_IMAGE_CONFIG) {
        UPDATE_LOG(UPDATE_NO_IMAGE_FMT, stRow.pszName, stSlot.pszDevice);
        return 0;
    }
    std::string sName(stFile.szFileName, strnlen(stFile.szFileName, sizeof(stFile.szFileName)));
    return UPDATE_WriteFlashEntry(sName.c_str(), stSlot.pszDevice, pstReq->pszBinFile,
                                  g_pstPartLayout->ulFlashType, stFile.ulFileOffset,
                                  stFile.ulFileLength, stFile.ulFlashOffset);
}

// The customization archive of the package, unpacked and loaded, unless
// the pass writes the boot loader. 0, or the failure of the unpacking (a
// load that fails is logged only).
int InstallCustomization(const UPDATE_TYPE_REQ_S* pstReq) {
    const UPDATE_FILE_S& stCustom =
        ReqEntry(pstReq, ProgramEntryPos() + UPDATE_CUSTOM_ENTRY_OFFSET);
    UPDATE_LOG_ONLY("customization length: %d.\n", static_cast<int>(stCustom.ulFileLength));
    if (stCustom.ulFileLength == 0 || HasBit(pstReq->ulType, UPDATE_IMAGE_UBOOT)) return 0;
    UPDATE_LOG_ONLY("update custom file.\n");
    // Only this tool reads the archive: it lies in the run's private
    // directory.
    char szZip[PATH_MAX];
    int iRet = UPDATE_WorkPath(UPDATE_CUSTOM_ZIP_NAME, szZip, sizeof(szZip));
    if (iRet == 0) {
        iRet = UPDATE_UnpackFile(pstReq->pszBinFile, stCustom.ulFileOffset, stCustom.ulFileLength,
                                 szZip);
    }
    if (iRet != 0) {
        UPDATE_LOG_ONLY("update unpack custom file failed.\n");
        return iRet;
    }
    UPDATE_LOG_ONLY("update UPDATE_LoadCustom.\n");
    if (UPDATE_LoadCustom(szZip) != 0) UPDATE_LOG_ONLY("load custom failed.\n");
    return 0;
}

// The installation proper: language settings, the tool the writers run,
// the customization archive, the partitions, the slave board. The first
// failure of a requested row or of the slave board is the result.
int InstallImages(UPDATE_TYPE_REQ_S* pstReq) {
    UPDATE_LoadLanguageCfg();

    int iRet = ProvideBusybox();
    if (iRet != 0) return iRet;
    iRet = InstallCustomization(pstReq);
    if (iRet != 0) return iRet;

    // Any of the kernel, program, boot loader, config, boot logo or web images.
    if ((pstReq->ulType & 0x3f) != 0) UPDATE_KillJffs2Gc();
    const UPDATE_ROWS_RESULT_S stRows = UPDATE_WriteRows(
        pstReq->ulType,
        [pstReq](const UPDATE_WRITE_ROW_S& stRow) { return WriteRow(pstReq, stRow); });
    if (stRows.bPassEnded) return stRows.iResult;
    return UPDATE_PassResult(stRows.iResult, UPDATE_UpdateSlave(pstReq));
}

// A request that is not forced installs only a payload that matches its
// head. 0, or -4 after cleaning up.
int CheckPayload(const UPDATE_TYPE_REQ_S* pstReq) {
    if (pstReq->pstParam->usForceFlag == 1) return 0;
    if (UPDATE_CheckPackCrc(pstReq->ulCrc, pstReq->pszBinFile) == 0) return 0;
    UPDATE_LOG("update check crc failed.\n");
    UPDATE_CleanAll();
    return UPDATE_ERR_BAD_CRC;
}

// The customization data of the image in place goes before anything of
// the new package is installed.
int RemoveOemData() {
    UPDATE_LOG_ONLY("rm oem \n");
    // Removed as the command "rm -rf /tmp/oem" would, without its walk by
    // name; the message still names that command.
    int iRet = UPDATE_RemoveFixedNames({UPDATE_OEM_DIR});
    if (iRet != 0) UPDATE_LOG_ONLY("rm oem : rm -rf %s failed.\n", UPDATE_OEM_DIR);
    return iRet;
}

}  // namespace

int UPDATE_InstallPackage(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink) {
    pstLink->ulLinked = 0;

    int iRet = CheckPayload(pstReq);
    if (iRet != 0) return iRet;
    iRet = RemoveOemData();
    if (iRet != 0) return iRet;

    const UPDATE_FILE_S& stTool = ReqEntry(pstReq, ProgramEntryPos() + UPDATE_TOOL_ENTRY_OFFSET);
    if (HasBit(pstReq->ulType, UPDATE_IMAGE_UPDATE) && stTool.ulFileLength != 0) {
        return HandOver(pstReq, pstLink, stTool);
    }
    return InstallImages(pstReq);
}
