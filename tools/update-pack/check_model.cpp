#include "check_model.h"

#include <elf.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acquire/update_fetch.h"
#include "acquire/update_replace.h"
#include "board_lines.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_records.h"
#include "entry/update_words.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package_view.h"
#include "platform/owners.h"
#include "positions.h"

namespace pack {

namespace {

void Step(CheckRun* pstRun, const char* pszRun, const char* pszName, const char* pszState,
          const std::string& sDetail) {
    pstRun->vSteps.push_back({pszRun, pszName, pszState, sDetail, TakeBoardLines()});
}

std::string Hex(uint32_t ulValue) {
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%x", ulValue);
    return sz;
}

// The partition size the board's checks would read for pszDevice: the
// copy of "/proc/mtd" given, else the storage kind of the layout.
int64_t PartitionSize(const CheckRun& stRun, UPDATE_PART_SLOT_E enSlot, const char* pszDevice) {
    if (stRun.pstIn->pszMtd) return UPDATE_GetMtdSizeAt(stRun.pstIn->pszMtd, pszDevice);
    const int iEntry = UPDATE_SlotStorageEntry(enSlot);
    if (iEntry < 0 || !g_pstPartLayout->pstStorage) return -1;
    const uint32_t ulSize = g_pstPartLayout->pstStorage->astPart[iEntry].ulSize;
    return ulSize ? static_cast<int64_t>(ulSize) : -1;
}

bool CrcMatches(const CheckRun& stRun, uint32_t ulHeadCrc) {
    return stRun.bCrcComputed && stRun.ulComputedCrc == ulHeadCrc;
}

// One row of a pass on the board: 0 written or skipped, else the failure.
int EvalRow(CheckRun* pstRun, const char* pszRun, const char* pszPass,
            const UPDATE_WRITE_ROW_S& stRow, const UPDATE_FILE_TABLE_S& stTable) {
    const UPDATE_PART_LAYOUT_S* pstLayout = g_pstPartLayout;
    const UPDATE_PART_SLOT_S& stSlot = pstLayout->astSlot[stRow.enSlot];
    CheckRow st;
    st.sRun = pszRun;
    st.sPass = pszPass;
    st.ulImage = stRow.ulImage;
    st.sImage = stRow.pszName;
    st.sSlot = kSlotNames[stRow.enSlot];
    const int iEntry = UPDATE_SlotStorageEntry(stRow.enSlot);
    if (iEntry >= 0 && pstLayout->pstStorage) {
        const UPDATE_STORAGE_PART_S& stPart = pstLayout->pstStorage->astPart[iEntry];
        st.sPart.assign(stPart.szName, strnlen(stPart.szName, sizeof(stPart.szName)));
    }
    st.sDevice = stSlot.pszDevice ? stSlot.pszDevice : "";
    st.ulPos = stSlot.ulFileIndex;
    const UPDATE_FILE_S& stFile = UPDATE_FileEntryOrAbsent(stTable.pstFileStruct.get(),
                                                           stTable.ulFileCount, stSlot.ulFileIndex);
    st.bEntry = stTable.At(stSlot.ulFileIndex) != nullptr;
    st.ulFileOffset = stFile.ulFileOffset;
    st.ulFileLength = stFile.ulFileLength;
    st.ulFlashOffset = stFile.ulFlashOffset;
    TakeBoardLines();
    int iRet = 0;
    if (!stSlot.pszDevice) {
        st.sState = "refused";
        st.sReason = "the layout has no device for this image";
        iRet = -1;
    } else if (stFile.ulFileLength == 0 && stRow.ulImage != UPDATE_IMAGE_CONFIG) {
        UPDATE_LOG(UPDATE_NO_IMAGE_FMT, stRow.pszName, stSlot.pszDevice);
        st.sState = "skipped";
        st.sReason = st.bEntry ? "absent entry: length 0" : "absent entry: the table has none";
    } else {
        const std::string sName = EntryName(stFile);
        UPDATE_WRITE_PLAN_S stPlan =
            UPDATE_PlanWrite(UPDATE_WRITE_PACKAGE, &pstRun->stFacts, pstLayout, stSlot.pszDevice,
                             pstRun->pstIn->pszPkg, pstLayout->ulFlashType, stFile.ulFileOffset,
                             stFile.ulFileLength, stFile.ulFlashOffset);
        if (stPlan.stErase.Size() > 0) st.sErase = stPlan.stErase.Describe();
        if (stPlan.stWrite.Size() > 0) st.sWriter = stPlan.stWrite.Describe();
        if (stPlan.bCleanRuntime) {
            st.sState = "written";
            st.sWriter = "rm -rf /var/runtime/*";
            st.sReason = "the runtime partition is emptied, nothing is erased or written";
        } else {
            UPDATE_WRITE_TARGET_S stTarget{sName.c_str(),
                                           stSlot.pszDevice,
                                           pstRun->pstIn->pszPkg,
                                           stFile.ulFileOffset,
                                           stFile.ulFileLength,
                                           stFile.ulFlashOffset,
                                           pstRun->llPkgSize,
                                           -1,
                                           pstLayout};
            if (stPlan.bPlainData) {
                stTarget.llPartSize = PartitionSize(*pstRun, stRow.enSlot, stSlot.pszDevice);
            }
            switch (UPDATE_CheckPlannedWrite(stPlan, stTarget)) {
                case UPDATE_WRITE_RUNS:
                    st.sState = "written";
                    if (!stPlan.bReadsFile) st.sReason = "the partition is erased only";
                    break;
                case UPDATE_WRITE_REFUSED_COMMAND:
                    st.sState = "refused";
                    st.sReason = "a command the runner cannot take";
                    break;
                case UPDATE_WRITE_REFUSED_FILE_RANGE:
                    st.sState = "refused";
                    st.sReason = "past the end of the file";
                    break;
                case UPDATE_WRITE_REFUSED_PARTITION:
                    st.sState = "refused";
                    st.sReason = "larger than its partition";
                    break;
                case UPDATE_WRITE_REFUSED_CHIP_RANGE:
                    st.sState = "refused";
                    st.sReason = "outside its partition of the chip";
                    break;
            }
            if (st.sState == "refused") iRet = -1;
        }
    }
    if (iRet != 0) UPDATE_LOG_ONLY("%s", stRow.pszFail);
    st.vLines = TakeBoardLines();
    pstRun->vRows.push_back(st);
    return iRet;
}

// The status of a child that could not start its program.
constexpr int kExecFailedStatus = 1;
// The result of a program ended by a signal, as the board's runner maps it
// (-1), which the run ends with.
constexpr int kCutToolStatus = 0xff;

enum ToolImage { kToolWhole, kToolNotProgram, kToolCut };

// Little-endian field of ulSize bytes at ulAt of pucData.
uint64_t LittleField(const unsigned char* pucData, size_t ulAt, size_t ulSize) {
    uint64_t ull = 0;
    for (size_t i = 0; i < ulSize; ++i) ull |= static_cast<uint64_t>(pucData[ulAt + i]) << (8 * i);
    return ull;
}

// Whether the package's tool entry is an ELF executable whose headers and
// loaded segments lie inside the entry.
ToolImage ToolImageOf(const char* pszPkg, const UPDATE_FILE_S& stTool) {
    UniqueFd fd(open(pszPkg, O_RDONLY));
    unsigned char aucEh[sizeof(Elf64_Ehdr)] = {0};
    if (!fd || stTool.ulFileLength < EI_NIDENT ||
        pread(fd.get(), aucEh, sizeof(aucEh), stTool.ulFileOffset) < EI_NIDENT ||
        memcmp(aucEh, ELFMAG, SELFMAG) != 0) {
        return kToolNotProgram;
    }
    if (aucEh[EI_DATA] != ELFDATA2LSB) return kToolWhole;  // not examined further
    const bool b64 = aucEh[EI_CLASS] == ELFCLASS64;
    const uint64_t ullLen = stTool.ulFileLength;
    if (ullLen < (b64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return kToolCut;
    auto fnEh = [&](size_t ul64, size_t ul32, size_t ulSize64, size_t ulSize32) {
        return b64 ? LittleField(aucEh, ul64, ulSize64) : LittleField(aucEh, ul32, ulSize32);
    };
    const uint64_t ullPhOff =
        fnEh(offsetof(Elf64_Ehdr, e_phoff), offsetof(Elf32_Ehdr, e_phoff), 8, 4);
    const uint64_t ullPhEnt =
        fnEh(offsetof(Elf64_Ehdr, e_phentsize), offsetof(Elf32_Ehdr, e_phentsize), 2, 2);
    const uint64_t ullPhNum =
        fnEh(offsetof(Elf64_Ehdr, e_phnum), offsetof(Elf32_Ehdr, e_phnum), 2, 2);
    // What the loader reads: the program headers and the loaded segments
    // (the section table and what follows the segments are not loaded).
    if (ullPhOff + ullPhEnt * ullPhNum > ullLen) return kToolCut;
    const size_t ulPhSize = b64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    for (uint64_t i = 0; i < ullPhNum; ++i) {
        unsigned char aucPh[sizeof(Elf64_Phdr)] = {0};
        const off_t llAt = static_cast<off_t>(stTool.ulFileOffset + ullPhOff + i * ullPhEnt);
        if (ulPhSize > ullPhEnt ||
            pread(fd.get(), aucPh, ulPhSize, llAt) != static_cast<ssize_t>(ulPhSize)) {
            return kToolCut;
        }
        const uint64_t ullType = LittleField(aucPh, 0, 4);
        const uint64_t ullOff = b64 ? LittleField(aucPh, offsetof(Elf64_Phdr, p_offset), 8)
                                    : LittleField(aucPh, offsetof(Elf32_Phdr, p_offset), 4);
        const uint64_t ullSize = b64 ? LittleField(aucPh, offsetof(Elf64_Phdr, p_filesz), 8)
                                     : LittleField(aucPh, offsetof(Elf32_Phdr, p_filesz), 4);
        if (ullType == PT_LOAD && ullOff + ullSize > ullLen) return kToolCut;
    }
    return kToolWhole;
}

// A pass handed over to the package's tool: the words it is started with,
// read back by this version's command line, run as this version would.
int EvalHandOver(CheckRun* pstRun, const char* pszRun, uint32_t ulType, uint16_t usForce,
                 const UPDATE_FILE_S& stTool, uint32_t ulHeadCrc, int iDepth) {
    const std::string sTool = "entry at " + std::to_string(stTool.ulFileOffset) + ", " +
                              std::to_string(stTool.ulFileLength) + " bytes";
    if (usForce == 1) {
        // A forced request still checks the package whose tool is about to run.
        if (!CrcMatches(*pstRun, ulHeadCrc)) {
            UPDATE_LOG("update check crc failed.\n");
            Step(pstRun, pszRun, "hand-over", "refused",
                 "the package's checksum does not hold: its tool is not run");
            return UPDATE_ERR_BAD_CRC;
        }
    }
    const uint64_t ullEnd = static_cast<uint64_t>(stTool.ulFileOffset) + stTool.ulFileLength;
    if (ullEnd > static_cast<uint64_t>(pstRun->llPkgSize)) {
        UPDATE_LOG("%.128s: bytes %u to %llu are not in %s, not extracted.\n", stTool.szFileName,
                   static_cast<unsigned>(stTool.ulFileOffset),
                   static_cast<unsigned long long>(ullEnd), pstRun->pstIn->pszPkg);
        Step(pstRun, pszRun, "hand-over", "refused", "the tool (" + sTool + ") is not in the file");
        return UPDATE_ERR;
    }
    // The board starts the tool as a program: bytes that are no executable
    // file end the start in the child with status 1; an executable cut
    // short fails as it runs.
    switch (ToolImageOf(pstRun->pstIn->pszPkg, stTool)) {
        case kToolNotProgram:
            Step(pstRun, pszRun, "hand-over", "failed",
                 "the tool (" + sTool + ") is no executable file: the board cannot start it");
            return kExecFailedStatus;
        case kToolCut:
            Step(pstRun, pszRun, "hand-over", "failed",
                 "the tool (" + sTool + ") is an executable cut short: it cannot run to its end");
            return kCutToolStatus;
        case kToolWhole:
            break;
    }
    char szUpdatePara[512] = {0};
    UPDATE_EncodeUpdateType(ulType & ~UPDATE_ImageBit(UPDATE_IMAGE_UPDATE), 0, szUpdatePara);
    UPDATE_EncodeOptions(usForce, 0, szUpdatePara);
    UPDATE_LOG("after encode, szUpdatePara: %s\n", szUpdatePara);
    ArgVector stArgs = UPDATE_LaunchArgs("/tmp", szUpdatePara);
    Step(pstRun, pszRun, "hand-over", "handed over",
         "the package's own tool (" + sTool +
             ") decides; run as this version: " + stArgs.Describe());
    if (iDepth > 0) return 0;

    // The handed-over tool reads its words as this version's command line does.
    std::vector<std::string> vWords;
    for (size_t i = 1; i < stArgs.Size(); ++i) vWords.emplace_back(stArgs[i]);
    std::vector<char*> vArgv;
    for (std::string& s : vWords) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    UPDATE_PARAM_S stParam{};
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {0};
    (void)UPDATE_ParseArgs(static_cast<int32_t>(vWords.size()), vArgv.data(), &stParam, szExtra);
    TakeBoardLines();
    int iRet = EvalRequest(pstRun, "package tool", stParam, iDepth + 1);
    // The tool's exit status is the result of the pass.
    return iRet & 0xff;
}

// One pass of the installation: 0 or its failure.
int EvalPass(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam,
             const UPDATE_PASS_S& stPass, const UPDATE_FILE_TABLE_S& stTable, uint32_t ulHeadCrc,
             int iDepth) {
    const uint32_t ulType =
        UPDATE_CompletePassMask(stPass.ulType, g_pstPartLayout->ulImageMask, stParam.usUpdateType);
    const std::string sPass = std::string(stPass.pszTypeName) + " (mask " + Hex(ulType) + ")";
    TakeBoardLines();
    if (stParam.usForceFlag != 1 && !CrcMatches(*pstRun, ulHeadCrc)) {
        UPDATE_LOG("update check crc failed.\n");
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "refused",
             "the payload does not match the head's checksum");
        return UPDATE_ERR_BAD_CRC;
    }
    const uint32_t ulProgramPos = g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex;
    const UPDATE_FILE_S& stTool = UPDATE_FileEntryOrAbsent(
        stTable.pstFileStruct.get(), stTable.ulFileCount, ulProgramPos + UPDATE_TOOL_ENTRY_OFFSET);
    if ((ulType & UPDATE_ImageBit(UPDATE_IMAGE_UPDATE)) != 0 && stTool.ulFileLength != 0) {
        return EvalHandOver(pstRun, pszRun, ulType, stParam.usForceFlag, stTool, ulHeadCrc, iDepth);
    }
    const UPDATE_FILE_S& stCustom =
        UPDATE_FileEntryOrAbsent(stTable.pstFileStruct.get(), stTable.ulFileCount,
                                 ulProgramPos + UPDATE_CUSTOM_ENTRY_OFFSET);
    if (stCustom.ulFileLength == 0) {
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "ok", "no customization archive");
    } else if ((ulType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0) {
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "ok",
             "the customization archive is not loaded in a boot loader pass");
    } else {
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "assumed",
             "the customization archive (" + std::to_string(stCustom.ulFileLength) +
                 " bytes) is extracted and loaded; its loading is not checked");
    }

    // The installation's rows and its rule: the first failure of a requested
    // row is the pass's result; an END_PASS row's failure stops the pass.
    int iResult = 0;
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if ((ulType & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
        int iRet = EvalRow(pstRun, pszRun, stPass.pszTypeName, stRow, stTable);
        iResult = UPDATE_PassResult(iResult, iRet);
        if (iRet != 0 && stRow.enOnFail == UPDATE_ROW_FAIL_E::END_PASS) return iResult;
    }
    // The slave board: nothing where the storage kind has no slave partition.
    const uint32_t ulSlaveMask = UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_UBOOT) |
                                 UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_KERNEL) |
                                 UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_PROGRAM);
    if ((ulType & ulSlaveMask) != 0) {
        Step(pstRun, pszRun, "slave board", "not checked",
             "the slave board's writes are assumed to succeed");
    }
    return iResult;
}

}  // namespace

// Rows the request asks for that no pass reached.
void AddUnreached(CheckRun* pstRun, const char* pszRun, uint32_t ulMask) {
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if ((ulMask & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
        bool bSeen = false;
        for (const CheckRow& st : pstRun->vRows) bSeen = bSeen || st.ulImage == stRow.ulImage;
        if (bSeen) continue;
        CheckRow st;
        st.sRun = pszRun;
        st.ulImage = stRow.ulImage;
        st.sImage = stRow.pszName;
        st.sSlot = kSlotNames[stRow.enSlot];
        const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[stRow.enSlot];
        st.sDevice = stSlot.pszDevice ? stSlot.pszDevice : "";
        st.ulPos = stSlot.ulFileIndex;
        st.sState = "not reached";
        st.sReason = "the run ends before this row";
        pstRun->vRows.push_back(st);
    }
}

// A whole run of the tool on the request: the board's result.
int EvalRequest(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam, int iDepth) {
    const CheckInput& stIn = *pstRun->pstIn;
    const uint16_t usType = stParam.usUpdateType;
    const uint16_t usForce = stParam.usForceFlag;
    const uint16_t usCheck = stParam.usCheckFlag;

    char szHead[UPDATE_PACK_HEAD_LEN] = {0};
    char szCompat[UPDATE_PACK_COMPAT_LEN] = {0};
    TakeBoardLines();
    if (UPDATE_ReadPackageHead(stIn.pszPkg, szHead, szCompat) != 0) {
        UPDATE_LOG("compare version failed.\n");
        Step(pstRun, pszRun, "package", "refused", "the version head cannot be read");
        return UPDATE_ERR;
    }
    UPDATE_FILE_TABLE_S stTable;
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(stIn.pszPkg, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) {
        UPDATE_LOG("update failed! please try again!\n");
        Step(pstRun, pszRun, "package", "refused", "the sub-image table cannot be read");
        return UPDATE_ERR;
    }
    Step(pstRun, pszRun, "package", "ok",
         std::to_string(stTable.ulFileCount) + " entries in the sub-image table");

    if ((usType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0 &&
        (usType & UPDATE_FIRST_LEVEL_BIT) == 0) {
        Step(pstRun, pszRun, "confirmation", "assumed",
             "the board asks the console before writing the boot loader; assumed confirmed");
    }

    // A board whose tool carries the key given parses nothing of a package
    // whose signature does not hold.
    if (pstRun->bSignChecked && !pstRun->bSignGood) {
        Step(pstRun, pszRun, "signature", "refused",
             "a board whose tool carries this key refuses the package");
        return UPDATE_ERR_BAD_CRC;
    }
    if (pstRun->bSignChecked) {
        Step(pstRun, pszRun, "signature", "ok", "a signature of the key given");
    } else {
        Step(pstRun, pszRun, "signature", "not checked",
             "no --pubkey: a board whose tool carries keys refuses what it cannot verify");
    }

    // The decision on the identity given; what is not given is not tested.
    uint32_t ulHeadCrc = 0;
    UPDATE_DEVICE_IDENTITY_S stDevice{stIn.sBoard.empty() ? nullptr : stIn.sBoard.c_str(),
                                      stIn.sPub.empty() ? nullptr : stIn.sPub.c_str(), stIn.sInner};
    int iRet = UPDATE_DecideUpdate(usForce, szHead, szCompat, &ulHeadCrc, stDevice);
    std::vector<std::string> vDecideLines = TakeBoardLines();
    auto fnDecideStep = [&](const char* pszName, const char* pszState, const std::string& sDetail) {
        pstRun->vSteps.push_back({pszRun, pszName, pszState, sDetail, vDecideLines});
        vDecideLines.clear();
    };
    if (iRet == UPDATE_ERR_BOARD) {
        fnDecideStep("board", "refused", "board type " + stIn.sBoard + " is not on the list");
        UPDATE_LOG("check update valid failed.\n");
        Step(pstRun, pszRun, "decision", "refused", "result -3");
        return iRet;
    }
    fnDecideStep("board", stIn.sBoard.empty() ? "not checked" : "ok",
                 stIn.sBoard.empty() ? "no --board: assumed on the list"
                                     : "board type " + stIn.sBoard + " is on the list");
    if (usForce == 1) {
        fnDecideStep("version", "skipped", "a forced request skips the version test");
    } else if (stIn.sPub.empty()) {
        fnDecideStep(
            "version", "not checked",
            std::string("no --version: package ") + g_szImagePubVersion + " assumed newer");
    } else if (iRet == UPDATE_ERR_NOT_NEWER) {
        fnDecideStep(
            "version", "refused",
            std::string("package ") + g_szImagePubVersion + " is not newer than " + stIn.sPub);
        UPDATE_LOG("check update valid failed.\n");
        Step(pstRun, pszRun, "decision", "refused", "result -2");
        return iRet;
    } else {
        fnDecideStep("version", "ok",
                     std::string("package ") + g_szImagePubVersion + " is newer than " + stIn.sPub);
    }

    const bool bHandsOver = [&] {
        const UPDATE_FILE_S* pstTool = stTable.At(
            g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET);
        return (usType & UPDATE_FIRST_LEVEL_BIT) != 0 && pstTool && pstTool->ulFileLength != 0 &&
               usCheck != 1;
    }();

    if (pstRun->bSignChecked && (usForce != 1 || usCheck == 1) && !CrcMatches(*pstRun, ulHeadCrc)) {
        Step(pstRun, pszRun, "signature", "refused",
             "a board whose tool carries keys checks the checksum with the signature");
        return UPDATE_ERR_BAD_CRC;
    }

    if ((usType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0) {
        if (bHandsOver) {
            UPDATE_LOG("\nboot environment left to the package's update tool.\n");
            Step(pstRun, pszRun, "boot environment", "handed over",
                 "the package's own tool decides");
        } else {
            const char* pszRev =
                stIn.sUbootRev.empty() ? UPDATE_UNKNOWN_TEXT : stIn.sUbootRev.c_str();
            const char* pszBoard = stIn.sBoard.empty() ? UPDATE_UNKNOWN_TEXT : stIn.sBoard.c_str();
            UPDATE_ENV_NEED_E enNeed =
                UPDATE_EnvRule(g_szInnerVersion, pszBoard, g_szImagePubVersion, pszRev);
            std::string sWhy = std::string("inner version \"") + g_szInnerVersion +
                               "\", boot loader revision \"" + pszRev + "\"";
            if (enNeed == UPDATE_ENV_NO_NEED) {
                UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
                Step(pstRun, pszRun, "boot environment", "ok", "no rewrite (" + sWhy + ")");
            } else {
                UPDATE_LOG(enNeed == UPDATE_ENV_IMAGE_NEED ? "Image need to update env\n"
                                                           : "Local need to update env\n");
                if (usForce != 1 && !CrcMatches(*pstRun, ulHeadCrc)) {
                    UPDATE_LOG("update check crc failed.\n");
                    Step(pstRun, pszRun, "boot environment", "refused",
                         "the payload does not match the head's checksum");
                    return UPDATE_ERR_BAD_CRC;
                }
                const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[UPDATE_SLOT_UBOOT];
                CheckRun stProbe = *pstRun;
                stProbe.vRows.clear();
                bool bWritable = false;
                std::vector<std::string> vKeep = TakeBoardLines();
                for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
                    if (stRow.ulImage != UPDATE_IMAGE_UBOOT) continue;
                    bWritable = stSlot.pszDevice &&
                                EvalRow(&stProbe, pszRun, "", stRow, stTable) == 0 &&
                                stProbe.vRows.back().sState == "written";
                }
                if (!bWritable) {
                    UPDATE_LOG("\nboot environment kept: the boot loader cannot be written.\n");
                    std::vector<std::string> vLines = TakeBoardLines();
                    vKeep.insert(vKeep.end(), vLines.begin(), vLines.end());
                    pstRun->vSteps.push_back({pszRun, "boot environment", "ok",
                                              "kept for the old boot loader (" + sWhy + ")",
                                              vKeep});
                } else {
                    UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
                    std::vector<std::string> vLines = TakeBoardLines();
                    vKeep.insert(vKeep.end(), vLines.begin(), vLines.end());
                    pstRun->vSteps.push_back(
                        {pszRun, "boot environment", "assumed",
                         "rewritten with the CRC over " +
                             Hex(UPDATE_EnvBlockSize(g_szImagePubVersion)) + " bytes (" + sWhy +
                             "); the rewrite on the board is assumed to succeed",
                         vKeep});
                }
            }
        }
    }

    if (usCheck == 1) {
        if (!CrcMatches(*pstRun, ulHeadCrc)) {
            UPDATE_LOG("update check crc failed.\n");
            Step(pstRun, pszRun, "checksum", "refused",
                 "check-only run: the payload does not match the head's checksum");
            return UPDATE_ERR_BAD_CRC;
        }
        Step(pstRun, pszRun, "checksum", "ok", "check-only run: nothing is written");
        return 0;
    }

    UPDATE_PASS_S astPass[UPDATE_PASS_MAX];
    const uint32_t ulPasses = UPDATE_PlanPasses(usType, g_pstPartLayout->ulImageMask, astPass);
    for (uint32_t i = 0; i < ulPasses; ++i) {
        iRet = EvalPass(pstRun, pszRun, stParam, astPass[i], stTable, ulHeadCrc, iDepth);
        if (iRet != 0) {
            UPDATE_LOG("update %s failed! ulRet=%d\n", astPass[i].pszTypeName, iRet);
            Step(pstRun, pszRun, "installation", "failed",
                 std::string("pass ") + astPass[i].pszTypeName + " fails with " +
                     std::to_string(iRet));
            return iRet;
        }
    }
    Step(pstRun, pszRun, "installation", "ok", "every pass succeeds");
    return 0;
}

}  // namespace pack
