/*
 * Replays a board update without a device: the board's own flow, parsing, planning and checking
 * functions run, while CheckEffects answers whatever would touch hardware. EvalCommandLine picks
 * the route, EvalRequest drives a full run, and the flow calls back into CheckEffects, which adds
 * steps and rows to the shared CheckRun. A hand-over to the package's tool comes back to
 * EvalCommandLine one level deeper and writes into the same CheckRun. Log lines are taken from one
 * common list, so the order of logging, recording and draining decides which step or row a line is
 * shown under.
 */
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
#include "entry/update_flow.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_records.h"
#include "entry/update_words.h"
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
#include "package_view.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "positions.h"

namespace pack {

namespace {

// Takes all lines logged since the last drain, so a message that belongs to the step must be
// logged before this call.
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
    // The result is -1 when the size is unknown: the slot has no storage entry, the layout has no
    // storage kind, or the table holds 0. A given copy takes the place of the layout's table
    // entirely.
    if (stRun.pstIn->pszMtd) return UPDATE_GetMtdSizeAt(stRun.pstIn->pszMtd, pszDevice);
    const int iEntry = UPDATE_SlotStorageEntry(enSlot);
    if (iEntry < 0 || !g_pstPartLayout->pstStorage) return -1;
    const uint32_t ulSize = g_pstPartLayout->pstStorage->astPart[iEntry].ulSize;
    return ulSize ? static_cast<int64_t>(ulSize) : -1;
}

// A package whose checksum could not be computed matches no head, whatever value ulComputedCrc
// holds.
bool CrcMatches(const CheckRun& stRun, uint32_t ulHeadCrc) {
    return stRun.bCrcComputed && stRun.ulComputedCrc == ulHeadCrc;
}

// The row's place: image, slot, partition, device and the table's entry.
CheckRow RowPlace(const char* pszRun, const char* pszPass, const UPDATE_WRITE_ROW_S& stRow,
                  const UPDATE_FILE_S& stFile, bool bEntry) {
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
        // strnlen bounds the copy by the array, so a name that fills szName without a terminating
        // zero is still read correctly.
        st.sPart.assign(stPart.szName, strnlen(stPart.szName, sizeof(stPart.szName)));
    }
    st.sDevice = stSlot.pszDevice ? stSlot.pszDevice : "";
    st.ulPos = stSlot.ulFileIndex;
    st.bEntry = bEntry;
    st.ulFileOffset = stFile.ulFileOffset;
    st.ulFileLength = stFile.ulFileLength;
    st.ulFlashOffset = stFile.ulFlashOffset;
    return st;
}

// Why the checks before an erase refuse a planned write, in words.
struct RefusalText {
    // Pairs a result of UPDATE_CheckPlannedWrite with the words the report shows for it.
    UPDATE_WRITE_REFUSAL_E enCheck;
    const char* pszReason;
};
constexpr RefusalText kRefusalText[] = {
    {UPDATE_WRITE_REFUSED_COMMAND, "a command the runner cannot take"},
    {UPDATE_WRITE_REFUSED_FILE_RANGE, "past the end of the file"},
    {UPDATE_WRITE_REFUSED_PARTITION, "larger than its partition"},
    {UPDATE_WRITE_REFUSED_CHIP_RANGE, "outside its partition of the chip"},
};

// The fate of a planned write by the checks before its erase.
void JudgeWrite(UPDATE_WRITE_REFUSAL_E enCheck, bool bReadsFile, CheckRow* pstRow) {
    // Sets the row's state, which PlanRow then turns into its result. A refusal that kRefusalText
    // does not list still gives "refused", with the reason left as it was.
    if (enCheck == UPDATE_WRITE_RUNS) {
        pstRow->sState = "written";
        if (!bReadsFile) pstRow->sReason = "the partition is erased only";
        return;
    }
    pstRow->sState = "refused";
    for (const RefusalText& st : kRefusalText) {
        if (st.enCheck == enCheck) pstRow->sReason = st.pszReason;
    }
}

// A row with an entry to write: the board's write plan and its checks.
// 0 written, else the failure.
int PlanRow(CheckRun* pstRun, const UPDATE_WRITE_ROW_S& stRow, const UPDATE_FILE_S& stFile,
            CheckRow* pstRow) {
    // The plan is made first and described in the row even if a check refuses it afterwards, so
    // the report can show the commands that were turned down.
    const UPDATE_PART_LAYOUT_S* pstLayout = g_pstPartLayout;
    const UPDATE_PART_SLOT_S& stSlot = pstLayout->astSlot[stRow.enSlot];
    const std::string sName = EntryName(stFile);
    UPDATE_WRITE_PLAN_S stPlan = UPDATE_PlanWrite(
        UPDATE_WRITE_PACKAGE, &pstRun->stFacts, pstLayout, stSlot.pszDevice, pstRun->pstIn->pszPkg,
        pstLayout->ulFlashType, stFile.ulFileOffset, stFile.ulFileLength, stFile.ulFlashOffset);
    if (stPlan.stErase.Size() > 0) pstRow->sErase = stPlan.stErase.Describe();
    if (stPlan.stWrite.Size() > 0) pstRow->sWriter = stPlan.stWrite.Describe();
    // This case ends before the checks: no image data is written, so the file range and the
    // partition size do not matter. The writer text set above is replaced by the command that
    // empties the directory.
    if (stPlan.bCleanRuntime) {
        pstRow->sState = "written";
        pstRow->sWriter = "rm -rf /var/runtime/*";
        pstRow->sReason = "the runtime partition is emptied, nothing is erased or written";
        return 0;
    }
    // stTarget borrows the characters of sName, which must therefore live until the check below
    // has returned. The -1 stands for an unknown partition size.
    UPDATE_WRITE_TARGET_S stTarget{sName.c_str(),
                                   stSlot.pszDevice,
                                   pstRun->pstIn->pszPkg,
                                   stFile.ulFileOffset,
                                   stFile.ulFileLength,
                                   stFile.ulFlashOffset,
                                   pstRun->llPkgSize,
                                   -1,
                                   pstLayout};
    // The partition size is looked up for plain data alone; for other plans the check sees -1.
    if (stPlan.bPlainData) {
        stTarget.llPartSize = PartitionSize(*pstRun, stRow.enSlot, stSlot.pszDevice);
    }
    JudgeWrite(UPDATE_CheckPlannedWrite(stPlan, stTarget), stPlan.bReadsFile, pstRow);
    return pstRow->sState == "refused" ? -1 : 0;
}

// One row of a pass on the board: 0 written or skipped, else the failure.
int EvalRow(CheckRun* pstRun, const char* pszRun, const char* pszPass,
            const UPDATE_WRITE_ROW_S& stRow, const UPDATE_FILE_S* pstFiles, uint32_t ulCount) {
    // Records exactly one row per call, also for a skipped or refused image; FlushRow and
    // BootLoaderWritable rely on this when they read the last row.
    const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[stRow.enSlot];
    const UPDATE_FILE_S& stFile = UPDATE_FileEntryOrAbsent(pstFiles, ulCount, stSlot.ulFileIndex);
    CheckRow st = RowPlace(pszRun, pszPass, stRow, stFile,
                           UPDATE_GetFileEntry(pstFiles, ulCount, stSlot.ulFileIndex) != nullptr);
    // Older lines are dropped so that the row holds just what its own evaluation logs.
    TakeBoardLines();
    int iRet = 0;
    // A missing device is judged before a missing image, so such a row is refused even if the
    // package has nothing for it. Skipping leaves the result at 0 and the pass goes on. The config
    // image is exempt from the skip: with length 0 it still goes to PlanRow.
    if (!stSlot.pszDevice) {
        st.sState = "refused";
        st.sReason = "the layout has no device for this image";
        iRet = -1;
    } else if (stFile.ulFileLength == 0 && stRow.ulImage != UPDATE_IMAGE_CONFIG) {
        UPDATE_LOG(UPDATE_NO_IMAGE_FMT, stRow.pszName, stSlot.pszDevice);
        st.sState = "skipped";
        st.sReason = st.bEntry ? "absent entry: length 0" : "absent entry: the table has none";
    } else {
        iRet = PlanRow(pstRun, stRow, stFile, &st);
    }
    // A failed row's own line follows when the run's rows loop logs it.
    st.vLines = TakeBoardLines();
    pstRun->vRows.push_back(st);
    return iRet;
}

// The status of a child that could not start its program.
constexpr int kExecFailedStatus = 1;
// The result of a program ended by a signal, as the board's runner maps it
// (-1), which the run ends with.
constexpr int kCutToolStatus = 0xff;

// kToolWhole also covers a tool that was not examined to the end, so it means that no fault was
// found, not that the program is proven to run.
enum ToolImage { kToolWhole, kToolNotProgram, kToolCut };

// Little-endian field of ulSize bytes at ulAt of pucData.
uint64_t LittleField(const unsigned char* pucData, size_t ulAt, size_t ulSize) {
    // The first byte is the lowest: the bytes 0x34 0x12 give 0x1234. Reading byte by byte makes
    // the result independent of the host's byte order and alignment. ulSize must not exceed 8, the
    // width of the result.
    uint64_t ull = 0;
    for (size_t i = 0; i < ulSize; ++i) ull |= static_cast<uint64_t>(pucData[ulAt + i]) << (8 * i);
    return ull;
}

// Whether the package's tool entry is an ELF executable whose headers and
// loaded segments lie inside the entry.
ToolImage ToolImageOf(const char* pszPkg, const UPDATE_FILE_S& stTool) {
    // The program header fields are checked in the order a loader needs them, each read resting on
    // the bounds tested before it. Offsets inside the tool are relative to its entry, so
    // ulFileOffset is added for each read from the package.
    UniqueFd fd(open(pszPkg, O_RDONLY));
    unsigned char aucEh[sizeof(Elf64_Ehdr)] = {0};
    // The buffer starts as zeros and a short read is accepted from EI_NIDENT bytes on, enough for
    // the magic, the class and the byte order. The full header length is tested below, once the
    // class is known.
    if (!fd || stTool.ulFileLength < EI_NIDENT ||
        pread(fd.get(), aucEh, sizeof(aucEh), stTool.ulFileOffset) < EI_NIDENT ||
        memcmp(aucEh, ELFMAG, SELFMAG) != 0) {
        return kToolNotProgram;
    }
    // LittleField would misread the fields of a big-endian file, so such a tool is passed on as
    // whole.
    if (aucEh[EI_DATA] != ELFDATA2LSB) return kToolWhole;  // not examined further
    const bool b64 = aucEh[EI_CLASS] == ELFCLASS64;
    const uint64_t ullLen = stTool.ulFileLength;
    // The header takes 64 bytes in the 64-bit class and 52 in the 32-bit one, so a 60-byte entry
    // is cut in the first and long enough in the second.
    if (ullLen < (b64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return kToolCut;
    // Both offsets and both sizes are passed because the classes place and size the fields
    // differently; e_phoff, for one, is 8 bytes wide in one and 4 in the other.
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
    // With 64-bit headers at offset 64 and nine entries of 56 bytes, the table ends at 568, which
    // must lie within the entry. An entry size below the structure's is treated as cut too, as the
    // fields read next would run into the following header.
    const size_t ulPhSize = b64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    for (uint64_t i = 0; i < ullPhNum; ++i) {
        unsigned char aucPh[sizeof(Elf64_Phdr)] = {0};
        const off_t llAt = static_cast<off_t>(stTool.ulFileOffset + ullPhOff + i * ullPhEnt);
        if (ulPhSize > ullPhEnt ||
            pread(fd.get(), aucPh, ulPhSize, llAt) != static_cast<ssize_t>(ulPhSize)) {
            return kToolCut;
        }
        // The type is the first 4-byte field in both classes, so it needs no choice by class,
        // unlike the offset and the file size.
        const uint64_t ullType = LittleField(aucPh, 0, 4);
        const uint64_t ullOff = b64 ? LittleField(aucPh, offsetof(Elf64_Phdr, p_offset), 8)
                                    : LittleField(aucPh, offsetof(Elf32_Phdr, p_offset), 4);
        const uint64_t ullSize = b64 ? LittleField(aucPh, offsetof(Elf64_Phdr, p_filesz), 8)
                                     : LittleField(aucPh, offsetof(Elf32_Phdr, p_filesz), 4);
        // The size in the file is used, not the size in memory, since zero-filled data takes no
        // room in the file. Other segment types may reach past the end without effect.
        if (ullType == PT_LOAD && ullOff + ullSize > ullLen) return kToolCut;
    }
    return kToolWhole;
}

// A pass handed over to the package's tool: the words it is started with,
// read back by this version's command line, run as this version would.
// A request with words of its own gives them (pszWords) and the package's
// directory (pszDir) as they are.
int EvalHandOver(CheckRun* pstRun, const char* pszRun, uint32_t ulType, uint16_t usForce,
                 const UPDATE_FILE_S& stTool, uint32_t ulHeadCrc, int iDepth,
                 const char* pszWords = nullptr, const char* pszDir = "/tmp") {
    // The tests run in the order checksum, range, program image, and the first failure ends the
    // hand-over with its own result. RunTool tells the failing stage from that result, so the
    // codes must stay distinct.
    const std::string sTool = "entry at " + std::to_string(stTool.ulFileOffset) + ", " +
                              std::to_string(stTool.ulFileLength) + " bytes";
    if (usForce == 1) {
        // A forced request still checks the package whose tool is about to run.
        if (!CrcMatches(*pstRun, ulHeadCrc)) {
            UPDATE_LOG("%s", UPDATE_CRC_FAILED_MSG);
            Step(pstRun, pszRun, "hand-over", "refused",
                 "the package's checksum does not hold: its tool is not run");
            return UPDATE_ERR_BAD_CRC;
        }
    }
    // The sum is made in 64 bits because two 32-bit values can wrap: 0xfffffff0 + 0x20 is
    // 0x100000010 here, not 0x10.
    const uint64_t ullEnd = static_cast<uint64_t>(stTool.ulFileOffset) + stTool.ulFileLength;
    if (ullEnd > static_cast<uint64_t>(pstRun->llPkgSize)) {
        // Logged ahead of Step, which collects the line; the other order would move it to whatever
        // is recorded next.
        UPDATE_LOG(UPDATE_NOT_IN_FILE_FMT, stTool.szFileName,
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
    // Words given by the caller are copied as they are. Otherwise they are encoded from the type
    // and the force flag, with the tool's own image bit taken out so that the started tool is not
    // asked for itself again.
    char szUpdatePara[512] = {0};
    if (pszWords) {
        PLATFORM_CopyText(szUpdatePara, pszWords);
    } else {
        UPDATE_EncodeUpdateType(ulType & ~UPDATE_ImageBit(UPDATE_IMAGE_UPDATE), 0, szUpdatePara);
        UPDATE_EncodeOptions(usForce, 0, szUpdatePara);
        UPDATE_LOG(UPDATE_AFTER_ENCODE_FMT, szUpdatePara);
    }
    ArgVector stArgs = UPDATE_LaunchArgs(pszDir, szUpdatePara);
    Step(pstRun, pszRun, "hand-over", "handed over",
         "the package's own tool (" + sTool +
             ") decides; run as this version: " + stArgs.Describe());
    // One level is followed: the request runs at depth 0, the package's tool at depth 1, and a
    // further hand-over from there is recorded and counted as success. Without this stop, a tool
    // that hands over each time would recurse without end.
    if (iDepth > 0) return 0;

    // The handed-over tool reads its words as this version's command line
    // does and ends as this version's run; its exit status is the result.
    std::vector<std::string> vWords;
    // Word 0 of the launch is left out, so word 1 takes the place of argv[0], as "update" does
    // when the request itself is parsed.
    for (size_t i = 1; i < stArgs.Size(); ++i) vWords.emplace_back(stArgs[i]);
    std::vector<char*> vArgv;
    // These pointers lead into vWords, which stays unchanged until the parse has returned.
    for (std::string& s : vWords) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    UPDATE_PARAM_S stParam{};
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {0};
    const UPDATE_PARSE_S stParse = UPDATE_ParseCommandLine(static_cast<int32_t>(vWords.size()),
                                                           vArgv.data(), &stParam, szExtra);
    TakeBoardLines();
    const int iRet = EvalCommandLine(pstRun, "package tool", stParam, UPDATE_RouteRequest(stParse),
                                     szExtra, iDepth + 1);
    // The caller sees a child process, so the inner result is reduced to the exit status a parent
    // would get.
    return UPDATE_ExitStatus(iRet);
}

// The board's run on the facts given: the order, the decisions and the
// messages are the board's own (UPDATE_RunFlow); what would touch the
// device is answered here and recorded as steps and rows.
class CheckEffects final : public UPDATE_RunEffects {
  public:
    // Both pointers are borrowed and must outlive the object. Nested runs have a CheckEffects of
    // their own on the same pstRun, told apart by pszRun and iDepth.
    CheckEffects(CheckRun* pstRun, const char* pszRun, int iDepth)
        : m_pstRun(pstRun), m_pszRun(pszRun), m_iDepth(iDepth) {}

    // The lines the run logged after its last step belong to that step.
    void Finish() {
        // The open row takes its lines first; once it is closed, the rest goes to the last step.
        // Lines are lost if no step has been recorded at all.
        FlushRow();
        std::vector<std::string> vLines = TakeBoardLines();
        if (vLines.empty() || m_pstRun->vSteps.empty()) return;
        std::vector<std::string>& vLast = m_pstRun->vSteps.back().vLines;
        vLast.insert(vLast.end(), vLines.begin(), vLines.end());
    }

    // A signature is demanded exactly when a key was given, because that is when ReadPackageFacts
    // judged one; Verify then just repeats that verdict.
    bool SignRequired() override { return m_pstRun->bSignChecked; }
    void StopDaemons() override {}
    int32_t FetchHead(const UPDATE_PARAM_S& /*stParam*/, UPDATE_RUN_RECORD_S* pstRec) override {
        return ReadHead(pstRec);
    }
    // The package is already a local file, so there is nothing to fetch, and the head is read from
    // it directly.
    int32_t Fetch(const UPDATE_PARAM_S& /*stParam*/, UPDATE_RUN_RECORD_S* /*pstRec*/) override {
        return 0;
    }
    int32_t Verify(const UPDATE_PARAM_S& /*stParam*/, const char* /*pszFile*/,
                   UPDATE_RUN_RECORD_S* /*pstRec*/) override {
        return m_pstRun->bSignGood ? 0 : UPDATE_ERR_BAD_CRC;
    }
    int32_t ReadHead(UPDATE_RUN_RECORD_S* pstRec) override {
        return UPDATE_ReadPackageHead(Pkg(), pstRec->szHead, pstRec->pszCompat.get()) == 0
                   ? 0
                   : UPDATE_ERR;
    }
    // Keeps a pointer into pstRec for the entry count shown in Reached. It is valid while the run
    // record lives, so Finish must not use it. A table that cannot be read leaves a null array and
    // gives false.
    bool ReadTable(UPDATE_RUN_RECORD_S* pstRec) override {
        UPDATE_FILE_TABLE_S& stTable = pstRec->stTable;
        stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(Pkg(), &stTable.ulFileCount));
        m_pstTable = &stTable;
        return stTable.pstFileStruct != nullptr;
    }
    int32_t Confirm() override { return 0; }
    int32_t Decide(uint16_t usForceFlag, UPDATE_RUN_RECORD_S* pstRec) override;
    // Without a computed checksum the complement of the head's value is returned, which differs
    // from it in every bit: 0x12345678 gives 0xedcba987. The comparison then fails for certain.
    uint32_t SignedCrc(const UPDATE_RUN_RECORD_S& stRec) override {
        return m_pstRun->bCrcComputed ? m_pstRun->ulComputedCrc : ~stRec.ulHeadCrc;
    }
    UPDATE_ENV_NEED_E EnvNeed(const UPDATE_RUN_RECORD_S& stRec) override;
    bool BootLoaderWritable(const UPDATE_RUN_RECORD_S& stRec) override;
    int32_t RewriteEnv(const UPDATE_RUN_RECORD_S& /*stRec*/) override { return 0; }
    void WriteUpdateRecord(const char* /*pszPackVer*/) override {}
    void CleanTemp() override {}
    // The check's request names a local directory: nothing to refuse.
    int32_t CheckRemote(const UPDATE_PARAM_S& /*stParam*/) override { return 0; }
    void ReportFail(int32_t /*lResult*/) override {}
    int32_t RunTool(const UPDATE_PARAM_S& stParam, const char* pszExtra,
                    const UPDATE_FILE_S& stTool, const UPDATE_RUN_RECORD_S& stRec,
                    UPDATE_HANDOVER_STEP_E* penStep) override {
        // The package is checked before its tool runs.
        uint32_t ulHeadCrc = 0;
        // An unreadable head gets the complement of the computed checksum, so CrcMatches says no
        // and the tool is not run.
        if (UPDATE_ReadHeadCrc(Pkg(), &ulHeadCrc) != 0) ulHeadCrc = ~m_pstRun->ulComputedCrc;
        char szWords[UPDATE_PACKAGE_PATH_SIZE] = {};
        UPDATE_EncodeRelaunchPara(&stParam, pszExtra, szWords);
        char szDir[UPDATE_PACKAGE_PATH_SIZE] = {};
        // If no directory can be derived from the local path, "/tmp" is used, the same default
        // EvalHandOver has.
        if (UPDATE_GetBinDir(stRec.szLocalPath, szDir, static_cast<int>(sizeof(szDir))) != 0) {
            PLATFORM_CopyText(szDir, "/tmp");
        }
        *penStep = UPDATE_HANDOVER_STEP_E::LAUNCH;
        // Force is passed as 1 whatever the request says, because that value switches on the
        // checksum test in EvalHandOver.
        const int iRet = EvalHandOver(m_pstRun, m_pszRun, stParam.usUpdateType, 1, stTool,
                                      ulHeadCrc, m_iDepth, szWords, szDir);
        // The step starts as LAUNCH and is moved back when the result shows that the hand-over
        // ended earlier: at the checksum, or because the tool does not lie in the file.
        if (iRet == UPDATE_ERR_BAD_CRC) *penStep = UPDATE_HANDOVER_STEP_E::CHECK;
        if (iRet == UPDATE_ERR) *penStep = UPDATE_HANDOVER_STEP_E::EXTRACT;
        return iRet;
    }

    void Reached(UPDATE_STEP_E enStep, int32_t lResult) override;

    // A mismatch is recorded here for a pass alone. Outside one, BootEnvStep and the check-only
    // case of Reached have their own words for it, and a step here would report it twice.
    bool PayloadHolds(uint32_t ulCrc, const char* /*pszBinFile*/) override {
        const bool bHolds = CrcMatches(*m_pstRun, ulCrc);
        if (!bHolds && m_bInPass) {
            Step(m_pstRun, m_pszRun, ("pass " + m_sPass).c_str(), "refused",
                 "the payload does not match the head's checksum");
        }
        return bHolds;
    }
    void CleanAll() override {}
    // The rate itself is of no use here, but the call comes from the flow between rows, so it
    // closes the open row and lets it collect its late lines.
    void ReportRate(uint32_t /*ulRate*/) override { FlushRow(); }
    // Builds the name used for all steps of this pass, such as "NAME (mask 0x10)", and drops older
    // lines so they do not end up under its first step.
    void BeginPass(const UPDATE_TYPE_REQ_S* pstReq) override {
        m_bInPass = true;
        m_sPass = std::string(pstReq->pszTypeName) + " (mask " + Hex(pstReq->ulType) + ")";
        TakeBoardLines();
    }
    int RemoveOem() override { return 0; }
    // The tool replaces this pass, with the pass's own type, force flag and checksum; no words are
    // given, so EvalHandOver encodes them.
    int HandOver(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* /*pstLink*/,
                 const UPDATE_FILE_S& stTool) override {
        return EvalHandOver(m_pstRun, m_pszRun, pstReq->ulType, pstReq->pstParam->usForceFlag,
                            stTool, pstReq->ulCrc, m_iDepth);
    }
    int PrepareImages(const UPDATE_TYPE_REQ_S* pstReq) override;
    void StopCollectors() override {}
    int WriteRow(const UPDATE_TYPE_REQ_S* pstReq, const UPDATE_WRITE_ROW_S& stRow) override {
        // The previous row must be closed before EvalRow drains the list and adds a new last row,
        // or its late lines would be lost. The new row is marked open afterwards and waits for
        // lines logged once this call has returned.
        FlushRow();
        int iRet = EvalRow(m_pstRun, m_pszRun, pstReq->pszTypeName, stRow, pstReq->pstFileStruct,
                           pstReq->ulFileCount);
        m_bRowOpen = true;
        return iRet;
    }
    int UpdateSlave(const UPDATE_TYPE_REQ_S* pstReq) override {
        FlushRow();
        const uint32_t ulSlaveMask = UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_UBOOT) |
                                     UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_KERNEL) |
                                     UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_PROGRAM);
        // The step appears when at least one slave image is requested; in either case the result
        // is success, as nothing here can judge that board.
        if ((pstReq->ulType & ulSlaveMask) != 0) {
            Step(m_pstRun, m_pszRun, "slave board", "not checked",
                 "the slave board's writes are assumed to succeed");
        }
        return 0;
    }
    // m_sPass is kept, since the installation step that follows may have to name the pass that
    // failed.
    void EndPass(const UPDATE_LINK_S& /*stLink*/) override {
        FlushRow();
        m_bInPass = false;
    }

  private:
    const char* Pkg() const { return m_pstRun->pstIn->pszPkg; }
    // A failed row's line, logged after its write returned, joins the row.
    void FlushRow() {
        // Adds to the last row of the run, so it must be called before another row is added and
        // before a Step, which would take the lines for itself. With no row open it does nothing
        // and leaves the list untouched.
        if (!m_bRowOpen) return;
        m_bRowOpen = false;
        std::vector<std::string> vLines = TakeBoardLines();
        std::vector<std::string>& vRow = m_pstRun->vRows.back().vLines;
        vRow.insert(vRow.end(), vLines.begin(), vLines.end());
    }
    void BootEnvStep(int32_t lResult);

    CheckRun* m_pstRun;
    const char* m_pszRun;
    // 0 for the request itself, 1 for the package's tool; EvalHandOver stops following at anything
    // above 0.
    int m_iDepth;
    const UPDATE_FILE_TABLE_S* m_pstTable = nullptr;
    bool m_bInPass = false;
    // Set from the end of WriteRow until the next FlushRow, the time in which logged lines still
    // belong to that row.
    bool m_bRowOpen = false;
    std::string m_sPass;
    // The boot environment as it was answered.
    bool m_bEnvAsked = false;
    // This and the members below are answers saved by EnvNeed and BootLoaderWritable, which the
    // flow asks first; BootEnvStep words its step from them later.
    UPDATE_ENV_NEED_E m_enNeed = UPDATE_ENV_NO_NEED;
    bool m_bWritable = false;
    std::string m_sEnvWhy;
    uint32_t m_ulEnvBlock = 0;
};

// Facts not given are passed as null for the board type and the public version, but as an empty
// string for the inner version. The board's own decision is then split into a board step and a
// version step.
int32_t CheckEffects::Decide(uint16_t usForceFlag, UPDATE_RUN_RECORD_S* pstRec) {
    const CheckInput& stIn = *m_pstRun->pstIn;
    UPDATE_DEVICE_IDENTITY_S stDevice{stIn.sBoard.empty() ? nullptr : stIn.sBoard.c_str(),
                                      stIn.sPub.empty() ? nullptr : stIn.sPub.c_str(), stIn.sInner};
    const int iRet = UPDATE_DecideUpdate(usForceFlag, pstRec->szHead, pstRec->pszCompat.get(),
                                         &pstRec->ulHeadCrc, stDevice, &pstRec->stDecided);
    const std::string sPub = pstRec->stDecided.szImagePubVersion;
    // A refused board ends the decision, so no version step is recorded: the version was not what
    // decided.
    if (iRet == UPDATE_ERR_BOARD) {
        Step(m_pstRun, m_pszRun, "board", "refused",
             "board type " + stIn.sBoard + " is not on the list");
        return iRet;
    }
    Step(m_pstRun, m_pszRun, "board", stIn.sBoard.empty() ? "not checked" : "ok",
         stIn.sBoard.empty() ? "no --board: assumed on the list"
                             : "board type " + stIn.sBoard + " is on the list");
    // The order matters: a forced request skips the test even if a version was given, and without
    // a version there is nothing to compare, so the result is looked at last.
    if (usForceFlag == 1) {
        Step(m_pstRun, m_pszRun, "version", "skipped", "a forced request skips the version test");
    } else if (stIn.sPub.empty()) {
        Step(m_pstRun, m_pszRun, "version", "not checked",
             "no --version: package " + sPub + " assumed newer");
    } else if (iRet == UPDATE_ERR_NOT_NEWER) {
        Step(m_pstRun, m_pszRun, "version", "refused",
             "package " + sPub + " is not newer than " + stIn.sPub);
    } else {
        Step(m_pstRun, m_pszRun, "version", "ok",
             "package " + sPub + " is newer than " + stIn.sPub);
    }
    return iRet;
}

// Must run before BootEnvStep, which reads what is saved here. Facts not given are replaced by the
// board's own text for an unknown value, so the rule is applied as on a board that cannot read
// them.
UPDATE_ENV_NEED_E CheckEffects::EnvNeed(const UPDATE_RUN_RECORD_S& stRec) {
    const CheckInput& stIn = *m_pstRun->pstIn;
    const char* pszRev = stIn.sUbootRev.empty() ? UPDATE_UNKNOWN_TEXT : stIn.sUbootRev.c_str();
    const char* pszBoard = stIn.sBoard.empty() ? UPDATE_UNKNOWN_TEXT : stIn.sBoard.c_str();
    const UPDATE_DECIDED_S& stDecided = stRec.stDecided;
    m_bEnvAsked = true;
    m_enNeed =
        UPDATE_EnvRule(stDecided.szInnerVersion, pszBoard, stDecided.szImagePubVersion, pszRev);
    m_sEnvWhy = std::string("inner version \"") + stDecided.szInnerVersion +
                "\", boot loader revision \"" + pszRev + "\"";
    m_ulEnvBlock = UPDATE_EnvBlockSize(stDecided.szImagePubVersion);
    return m_enNeed;
}

// Whether the board's writer would go on to write the boot loader row: the
// row's own checks on a copy of the run.
bool CheckEffects::BootLoaderWritable(const UPDATE_RUN_RECORD_S& stRec) {
    // EvalRow adds a row and drains the log, so it works on a copy of the run, and the lines
    // waiting at that moment are set aside and put back. The real run sees no trace of the probe.
    const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[UPDATE_SLOT_UBOOT];
    CheckRun stProbe = *m_pstRun;
    stProbe.vRows.clear();
    std::vector<std::string> vKeep = TakeBoardLines();
    m_bWritable = false;
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if (stRow.ulImage != UPDATE_IMAGE_UBOOT) continue;
        // A result of 0 is not enough, as a skipped row gives it too; the state must be "written".
        // If the package has no boot loader image, the answer is therefore false.
        m_bWritable = stSlot.pszDevice &&
                      EvalRow(&stProbe, m_pszRun, "", stRow, stRec.stTable.pstFileStruct.get(),
                              stRec.stTable.ulFileCount) == 0 &&
                      stProbe.vRows.back().sState == "written";
    }
    // The probe's lines are the check's, not the board's.
    for (const std::string& s : vKeep) TakeBoardLine(false, s.c_str());
    return m_bWritable;
}

// The cases are tested from the earliest end to the latest. If the need was never asked for, the
// saved members still hold their defaults and say nothing, so that case comes first.
void CheckEffects::BootEnvStep(int32_t lResult) {
    if (!m_bEnvAsked) {
        Step(m_pstRun, m_pszRun, "boot environment", "handed over",
             "the package's own tool decides");
    } else if (m_enNeed == UPDATE_ENV_NO_NEED) {
        Step(m_pstRun, m_pszRun, "boot environment", "ok", "no rewrite (" + m_sEnvWhy + ")");
    } else if (lResult == UPDATE_ERR_BAD_CRC) {
        Step(m_pstRun, m_pszRun, "boot environment", "refused",
             "the payload does not match the head's checksum");
    } else if (!m_bWritable) {
        // A rewrite was needed, but the boot loader row would not be written, so the environment
        // stays in the form the present loader uses.
        Step(m_pstRun, m_pszRun, "boot environment", "ok",
             "kept for the old boot loader (" + m_sEnvWhy + ")");
    } else {
        Step(m_pstRun, m_pszRun, "boot environment", "assumed",
             "rewritten with the CRC over " + Hex(m_ulEnvBlock) + " bytes (" + m_sEnvWhy +
                 "); the rewrite on the board is assumed to succeed");
    }
}

void CheckEffects::Reached(UPDATE_STEP_E enStep, int32_t lResult) {
    // Comes before any Step below, because Step would otherwise take the lines that belong to the
    // last row.
    FlushRow();
    const bool bOk = lResult == 0;
    switch (enStep) {
        case UPDATE_STEP_E::FETCH:
        case UPDATE_STEP_E::HEAD:
            // Success is not recorded here; the table step below reports the package as a whole
            // once its table could be read too.
            if (!bOk) {
                Step(m_pstRun, m_pszRun, "package", "refused", "the version head cannot be read");
            }
            break;
        case UPDATE_STEP_E::SIGNATURE:
            Step(m_pstRun, m_pszRun, "signature", bOk ? "ok" : "refused",
                 bOk ? "a signature of the key given"
                     : "a board whose tool carries this key refuses the package");
            break;
        case UPDATE_STEP_E::TABLE:
            if (!bOk) {
                Step(m_pstRun, m_pszRun, "package", "refused",
                     "the sub-image table cannot be read");
                break;
            }
            // Relies on ReadTable having set m_pstTable, which happens before this step can
            // succeed.
            Step(m_pstRun, m_pszRun, "package", "ok",
                 std::to_string(m_pstTable->ulFileCount) + " entries in the sub-image table");
            // Without a key SignRequired answers no, so the gap is stated here to keep the report
            // from passing over the signature in silence.
            if (!m_pstRun->bSignChecked) {
                Step(m_pstRun, m_pszRun, "signature", "not checked",
                     "no --pubkey: a board whose tool carries keys refuses what it cannot verify");
            }
            break;
        case UPDATE_STEP_E::CONFIRM:
            Step(m_pstRun, m_pszRun, "confirmation", "assumed",
                 "the board asks the console before writing the boot loader; assumed confirmed");
            break;
        case UPDATE_STEP_E::DECISION:
            // Recorded for failures alone, since Decide has already added its steps for the board
            // and the version.
            if (!bOk)
                Step(m_pstRun, m_pszRun, "decision", "refused",
                     "result " + std::to_string(lResult));
            break;
        case UPDATE_STEP_E::SIGNED_CRC:
            if (!bOk) {
                Step(m_pstRun, m_pszRun, "signature", "refused",
                     "a board whose tool carries keys checks the checksum with the signature");
            }
            break;
        case UPDATE_STEP_E::BOOT_ENV:
            BootEnvStep(lResult);
            break;
        case UPDATE_STEP_E::CHECK_ONLY:
            Step(m_pstRun, m_pszRun, "checksum", bOk ? "ok" : "refused",
                 bOk ? "check-only run: nothing is written"
                     : "check-only run: the payload does not match the head's checksum");
            break;
        case UPDATE_STEP_E::TOOL:
            if (!bOk) {
                Step(m_pstRun, m_pszRun, "hand-over", "refused",
                     "the package carries no update tool to hand the request to");
            }
            break;
        case UPDATE_STEP_E::INSTALL:
            // On failure m_sPass still names the pass begun last, which is the one the run ended
            // in.
            Step(m_pstRun, m_pszRun, "installation", bOk ? "ok" : "failed",
                 bOk ? std::string("every pass succeeds")
                     : "pass " + m_sPass + " fails with " + std::to_string(lResult));
            break;
    }
}

// The archive has no slot of its own: its entry lies UPDATE_CUSTOM_ENTRY_OFFSET places after the
// program's. An entry that is absent and one of length 0 are treated alike, and the result is 0 in
// each case.
int CheckEffects::PrepareImages(const UPDATE_TYPE_REQ_S* pstReq) {
    const uint32_t ulProgramPos = g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex;
    const UPDATE_FILE_S& stCustom = UPDATE_FileEntryOrAbsent(
        pstReq->pstFileStruct, pstReq->ulFileCount, ulProgramPos + UPDATE_CUSTOM_ENTRY_OFFSET);
    const std::string sName = "pass " + m_sPass;
    if (stCustom.ulFileLength == 0) {
        Step(m_pstRun, m_pszRun, sName.c_str(), "ok", "no customization archive");
    } else if ((pstReq->ulType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0) {
        Step(m_pstRun, m_pszRun, sName.c_str(), "ok",
             "the customization archive is not loaded in a boot loader pass");
    } else {
        Step(m_pstRun, m_pszRun, sName.c_str(), "assumed",
             "the customization archive (" + std::to_string(stCustom.ulFileLength) +
                 " bytes) is extracted and loaded; its loading is not checked");
    }
    return 0;
}

}  // namespace

// Rows the request asks for that no pass reached.
void AddUnreached(CheckRun* pstRun, const char* pszRun, uint32_t ulMask) {
    // An image counts as seen if any run left a row for it, whatever its state, so rows made by
    // the package's tool count as well. The added rows carry no file offsets, as no table entry
    // was looked up for them.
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

namespace {

// The end of a run on the check: nothing to clean or unlock; the reboot
// is recorded.
class CheckEnd final : public UPDATE_EndEffects {
  public:
    void CleanAll() override {}
    void UnlockFlash() override {}
    // EndRun reads the flag after the board's end function has returned; it is how the report
    // learns of a reboot that does not take place.
    void Reboot() override { bRebooted = true; }
    bool bRebooted = false;
};

// The run's end as the board makes it: the step that says so, with the
// board's lines; the run's result.
int EndRun(CheckRun* pstRun, const char* pszRun, UPDATE_PARAM_S* pstParam, int32_t lResult) {
    CheckEnd stEnd;
    // The end step should show what UPDATE_EndRun logs and nothing older.
    TakeBoardLines();
    const int32_t lEnd = UPDATE_EndRun(pstParam, lResult, stEnd);
    // The flag is only ever raised, so a reboot in a nested run is kept when the outer run ends
    // without one.
    pstRun->bReboots = pstRun->bReboots || stEnd.bRebooted;
    std::string sDetail = "exit status " + std::to_string(UPDATE_ExitStatus(lEnd));
    if (stEnd.bRebooted) {
        sDetail += ", the board reboots";
    } else {
        // The check-only reason is tested first, so a request that is both check-only and "-w"
        // names the former.
        sDetail += pstParam->usCheckFlag == 1 ? ", no reboot (check-only run)" : ", no reboot (-w)";
    }
    Step(pstRun, pszRun, "end", lEnd == 0 ? "ok" : "failed", sDetail);
    return lEnd;
}

}  // namespace

// A whole run of the tool on the request: the board's result.
int EvalRequest(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam, int iDepth) {
    // The flow may change its parameters, so it works on a copy, and the same copy goes to EndRun
    // so that the end is judged on what the flow left there.
    UPDATE_PARAM_S stRunParam = stParam;
    int32_t lRet = 0;
    {
        // The block ends the run record and the effects before EndRun starts; Finish has to come
        // first, while the remaining lines can still be given to the last step.
        CheckEffects stCheck(pstRun, pszRun, iDepth);
        UPDATE_RUN_RECORD_S stRec;
        TakeBoardLines();
        lRet = UPDATE_RunFlow(&stRunParam, stCheck, &stRec);
        stCheck.Finish();
    }
    // The watch hands the worker's result on unchanged.
    return EndRun(pstRun, pszRun, &stRunParam, lRet);
}

// The entry point for both levels: RunCheck calls it at depth 0 and EvalHandOver at depth 1.
// pszExtra is used on the hand-over route alone.
int EvalCommandLine(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam,
                    UPDATE_ROUTE_E enRoute, const char* pszExtra, int iDepth) {
    switch (enRoute) {
        case UPDATE_ROUTE_E::REFUSE:
            Step(pstRun, pszRun, "command line", "refused",
                 "the words do not parse: the usage text, result -1");
            return UPDATE_ERR;
        case UPDATE_ROUTE_E::HAND_OVER: {
            // This route returns the flow's result as it is, without EndRun, so it records no
            // "end" step and no reboot of its own; a tool run through it may add both.
            UPDATE_PARAM_S stRunParam = stParam;
            CheckEffects stCheck(pstRun, pszRun, iDepth);
            UPDATE_RUN_RECORD_S stRec;
            TakeBoardLines();
            const int32_t lRet = UPDATE_RunHandOverFlow(&stRunParam, pszExtra, stCheck, &stRec);
            stCheck.Finish();
            return lRet;
        }
        case UPDATE_ROUTE_E::RUN:
            break;
    }
    // Such a request starts no flow and leaves no rows; images it names, if any, are added later
    // by AddUnreached.
    if (UPDATE_IsAnsweredAtOnce(stParam)) {
        Step(pstRun, pszRun, "command line", "ok",
             "a fix or an informational request: answered at once, nothing is written");
        return UPDATE_OK;
    }
    return EvalRequest(pstRun, pszRun, stParam, iDepth);
}

}  // namespace pack
