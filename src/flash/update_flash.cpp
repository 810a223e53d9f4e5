/*
 * Writes a range of a file to a flash device in three steps: plan, check, run. UPDATE_PlanWrite
 * turns the flash type, boot facts and partition layout into command lines and flags without
 * touching a device. UPDATE_CheckPlannedWrite compares the plan with the sizes of file, partition
 * and chip, and RunPlan then erases and writes through UPDATE_ExecCmd. Package entries and single
 * images share this path and differ in the plan variant. The shared state is g_pstPartLayout,
 * which tells what a device is used for, and g_pfnUpdatePause, the wait between write attempts.
 */
#include "flash/update_flash.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_records.h"
#include "flash/update_nvram.h"
#include "package/update_probe.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

// The default of g_pfnUpdatePause. It drops the result of sleep, so a signal can end the pause
// early without notice.
void SleepPause(unsigned int uiSeconds) {
    sleep(uiSeconds);
}

constexpr int WRITE_ATTEMPTS = 10;

// Text comparison of the target with a slot's device; an empty slot matches
// nothing.
bool IsSlotDevice(const UPDATE_PART_LAYOUT_S* pstLayout, UPDATE_PART_SLOT_E enSlot,
                  const char* pszDevice) {
    // A null layout or device also matches nothing, so callers need no check of their own. enSlot
    // indexes astSlot directly and must be a real slot.
    if (!pstLayout || !pszDevice) return false;
    const char* pszSlot = pstLayout->astSlot[enSlot].pszDevice;
    return pszSlot && strcmp(pszSlot, pszDevice) == 0;
}

std::string Dec(uint32_t ulValue) {
    return std::to_string(ulValue);
}

// Runs stCmd up to ten times with a pause between attempts. The failure
// lines differ between NOR and NAND.
int RunWithRetries(const ArgVector& stCmd, bool bNor) {
    // Only the given command is repeated; the erase that RunPlan does before it is not run again.
    // The attempts are logged as 0 to 9.
    for (int i = 0; i < WRITE_ATTEMPTS; ++i) {
        int iRet = UPDATE_ExecCmd(stCmd);
        if (iRet == 0) return 0;
        if (bNor) {
            UPDATE_LOG("NOR flash write failed[%d] error [%d]\n", i, iRet);
        } else {
            UPDATE_LOG("NAND flash write failed[%d].\n", i);
        }
        // The last failure returns before the pause, so ten attempts have nine pauses between
        // them.
        if (i == WRITE_ATTEMPTS - 1) {
            if (bNor) {
                UPDATE_LOG("NOR flash write final failed.\n");
            } else {
                UPDATE_LOG("NAND flash write final failed.\n");
            }
            return -1;
        }
        g_pfnUpdatePause(1);
    }
    return -1;
}

// The slot whose device is pszDevice and which has a storage entry; -1 when
// none has.
int StorageEntryOf(const UPDATE_PART_LAYOUT_S* pstLayout, const char* pszDevice) {
    for (uint32_t i = 0; i < UPDATE_SLOT_NUM; ++i) {
        UPDATE_PART_SLOT_E enSlot = static_cast<UPDATE_PART_SLOT_E>(i);
        int iEntry = UPDATE_SlotStorageEntry(enSlot);
        // A matching slot without a storage entry is passed over and the search goes on, so when
        // two slots name the same device the one with an entry is found.
        if (iEntry >= 0 && IsSlotDevice(pstLayout, enSlot, pszDevice)) return iEntry;
    }
    return -1;
}

// Whether the write can run to its end, checked before the erase: a
// partition is never erased for a copy that cannot happen. Logs the reason
// of a refusal.
// stReq is what the write is asked to copy, its sizes not yet known.
bool WriteCanRun(const UPDATE_WRITE_PLAN_S& stPlan, const UPDATE_WRITE_TARGET_S& stReq) {
    // The request stays as the caller gave it; the sizes are filled into a copy just before the
    // check, so they are current when the erase starts.
    UPDATE_WRITE_TARGET_S stTarget = stReq;
    if (stPlan.bReadsFile) {
        stTarget.llFileSize = UPDATE_GetFileSize(stReq.pszBinFile);
        // The partition size is looked up just for plain data, because the check does not use it
        // otherwise.
        if (stPlan.bPlainData) stTarget.llPartSize = UPDATE_GetMtdSize(stReq.pszDevice);
    }
    return UPDATE_CheckPlannedWrite(stPlan, stTarget) == UPDATE_WRITE_RUNS;
}

// Runs a plan in a fixed order: check, erase, write, then the environment mark. Returns 0 on
// success; a refused plan or a write that used up its attempts gives -1, and a failed erase gives
// the status of its command.
int RunPlan(const UPDATE_WRITE_PLAN_S& stPlan, const UPDATE_WRITE_TARGET_S& stReq) {
    const char* pszDevice = stReq.pszDevice;
    UPDATE_LOG("Begin write flash, mtd:%s\n", pszDevice);

    // Cleaning the runtime directory reads no file and runs neither planned command, so there is
    // nothing to check.
    if (!stPlan.bCleanRuntime && !WriteCanRun(stPlan, stReq)) {
        UPDATE_LOG(stPlan.bNor ? "NOR flash write final failed.\n"
                               : "NAND flash write final failed.\n");
        return -1;
    }

    // NOR plans carry no separate erase: flashcp erases the blocks it is about to fill, and for
    // the configuration device flash_eraseall is itself the write command.
    if (stPlan.bNor) {
        UPDATE_LOG("%s\n", stPlan.stWrite.Describe().c_str());
        if (RunWithRetries(stPlan.stWrite, true) != 0) return -1;
        UPDATE_LOG("Write flash over.\n");
        return 0;
    }

    // This must come before the erase step, since such a plan is returned without an erase
    // command. The star needs a shell to expand it, hence UPDATE_RunShell instead of an argument
    // vector.
    if (stPlan.bCleanRuntime) {
        (void)UPDATE_RunShell("rm -rf /var/runtime/*");
        UPDATE_LOG("rm -rf /var/runtime/*.\n");
        return 0;
    }

    UPDATE_LOG("%s\n", stPlan.stErase.Describe().c_str());
    // The erase gets one attempt. If it fails, the write is not started.
    int iRet = UPDATE_ExecCmd(stPlan.stErase);
    if (iRet != 0) {
        UPDATE_LOG_ONLY("Erase flash failed, err=%d\n", iRet);
        UPDATE_LOG("Erase flash failed.\n");
        return iRet;
    }

    // An empty write command means that the erase was the whole job, as for a configuration device
    // that is not on UBI.
    if (stPlan.stWrite.Size() > 0) {
        if (stPlan.pszMarker) {
            printf("%s\n", stPlan.pszMarker);
            // Flushed at once so that the marker comes out ahead of anything the write command
            // prints, even when standard output is a pipe.
            fflush(stdout);
        }
        UPDATE_LOG("%s\n", stPlan.stWrite.Describe().c_str());
        if (RunWithRetries(stPlan.stWrite, false) != 0) return -1;

        // Stored only after the copy has succeeded. The result is ignored, so a failure here does
        // not turn a finished write into a failed one.
        if (stPlan.bSyncMmap) {
            UPDATE_NVRAM_ITEM_S stItem{};
            PLATFORM_CopyText(stItem.szName, "sync_mmap");
            PLATFORM_CopyText(stItem.szValue, "1");
            (void)SetEnvToFlash(&stItem);
        }
    }

    UPDATE_LOG("Write flash over.\n");
    return 0;
}

// A NAND writer: its own words, then the source range and file
// "-g OFFSET -l LENGTH -m FILE".
ArgVector NandWriter(std::initializer_list<std::string_view> lsWords, uint32_t ulFileOffset,
                     uint32_t ulFileLength, const char* pszBin) {
    // lsWords has to begin with the program path, since the range and file words are added behind
    // it.
    ArgVector stArgs(lsWords);
    stArgs.Add("-g").Add(Dec(ulFileOffset)).Add("-l").Add(Dec(ulFileLength)).Add("-m").Add(pszBin);
    return stArgs;
}

}  // namespace

// RunWithRetries calls this without a null check, so a replacement must be a real function. It is
// given the pause length, which the default takes as seconds.
UPDATE_PAUSE_FN g_pfnUpdatePause = SleepPause;

// Judges a plan from its arguments alone: the sizes must already be in stReq, with a negative
// value for one that is unknown. The checks go from command limits to file, partition and chip
// range, and the first refusal is returned.
UPDATE_WRITE_REFUSAL_E UPDATE_CheckPlannedWrite(const UPDATE_WRITE_PLAN_S& stPlan,
                                                const UPDATE_WRITE_TARGET_S& stReq) {
    // Commands the runner would refuse every time.
    if (stPlan.stErase.Size() > 0 && !UPDATE_CmdFits(stPlan.stErase)) {
        return UPDATE_WRITE_REFUSED_COMMAND;
    }
    if (stPlan.stWrite.Size() > 0 && !UPDATE_CmdFits(stPlan.stWrite)) {
        return UPDATE_WRITE_REFUSED_COMMAND;
    }
    // A config device is only erased: no data is read or written.
    if (!stPlan.bReadsFile) return UPDATE_WRITE_RUNS;

    // Added in 64 bits: offset 0xFFFFF000 with length 0x2000 ends at 0x100001000, while a 32-bit
    // sum would wrap to 0x1000 and seem to lie inside a small file.
    const uint64_t ullEnd = static_cast<uint64_t>(stReq.ulFileOffset) + stReq.ulFileLength;
    const int64_t llFile = stReq.llFileSize;
    // The negative size of a file that could not be examined is tested first, because the cast
    // would turn it into a huge number that every range fits.
    if (llFile < 0 || ullEnd > static_cast<uint64_t>(llFile)) {
        UPDATE_LOG("%.128s: bytes %u to %llu are not in %s (%lld bytes), not written.\n",
                   stReq.pszName, static_cast<unsigned>(stReq.ulFileOffset),
                   static_cast<unsigned long long>(ullEnd), stReq.pszBinFile,
                   static_cast<long long>(llFile));
        return UPDATE_WRITE_REFUSED_FILE_RANGE;
    }
    if (stPlan.bPlainData) {
        const int64_t llPart = stReq.llPartSize;
        // An unknown partition size does not refuse the write, unlike an unknown file size. A
        // length equal to the partition size still fits.
        if (llPart >= 0 && stReq.ulFileLength > static_cast<uint64_t>(llPart)) {
            UPDATE_LOG("%.128s: %u bytes do not fit %s (%lld bytes), not written.\n", stReq.pszName,
                       static_cast<unsigned>(stReq.ulFileLength), stReq.pszDevice,
                       static_cast<long long>(llPart));
            return UPDATE_WRITE_REFUSED_PARTITION;
        }
    }
    if (stPlan.bWholeChip) {
        const UPDATE_PART_LAYOUT_S* pstLayout = stReq.pstLayout;
        // Without a layout or a storage entry there are no bounds to compare with, and the write
        // is refused below instead of being let through.
        const int iEntry = pstLayout ? StorageEntryOf(pstLayout, stReq.pszDevice) : -1;
        const UPDATE_STORAGE_PART_S* pstPart = iEntry >= 0 && pstLayout->pstStorage
                                                   ? &pstLayout->pstStorage->astPart[iEntry]
                                                   : nullptr;
        const uint64_t ullFlashEnd =
            static_cast<uint64_t>(stReq.ulFlashOffset) + stReq.ulFileLength;
        if (!pstPart || pstPart->ulSize == 0) {
            UPDATE_LOG("%.128s: %s has no partition on the chip, not written.\n", stReq.pszName,
                       stReq.pszDevice);
            return UPDATE_WRITE_REFUSED_CHIP_RANGE;
        }
        const uint64_t ullPartEnd = static_cast<uint64_t>(pstPart->ulOffset) + pstPart->ulSize;
        // Both ends are exclusive. For a partition at 0x40000 of size 0x20000 the end is 0x60000:
        // 0x10000 bytes at 0x50000 end exactly there and pass, one byte more is refused.
        if (stReq.ulFlashOffset < pstPart->ulOffset || ullFlashEnd > ullPartEnd) {
            UPDATE_LOG(
                "%.128s: flash bytes 0x%x to 0x%llx leave %s (0x%x to 0x%llx), not "
                "written.\n",
                stReq.pszName, static_cast<unsigned>(stReq.ulFlashOffset),
                static_cast<unsigned long long>(ullFlashEnd), stReq.pszDevice,
                static_cast<unsigned>(pstPart->ulOffset),
                static_cast<unsigned long long>(ullPartEnd));
            return UPDATE_WRITE_REFUSED_CHIP_RANGE;
        }
    }
    return UPDATE_WRITE_RUNS;
}

// Tells whether UPDATE_ExecCmd will take the command. UPDATE_CheckPlannedWrite asks the same
// question before an erase, so the limits have to stay in this one place.
bool UPDATE_CmdFits(const ArgVector& stArgs) {
    size_t ulCmdLen = 0;
    // The length is that of the words joined by single spaces: words of 6, 2 and 4 characters
    // count 6 + 3 + 5 = 14.
    for (size_t i = 0; i < stArgs.Size(); ++i) ulCmdLen += stArgs[i].size() + (i ? 1 : 0);
    if (ulCmdLen >= UPDATE_CMD_MAX_LEN) {
        UPDATE_LOG("Invalid argument: cmd len %d\n", static_cast<int>(ulCmdLen));
        return false;
    }
    for (size_t i = 0; i < stArgs.Size(); ++i) {
        // An argument must be shorter than its slot, which leaves a byte for the terminating zero.
        if (i >= UPDATE_CMD_MAX_ARGS || stArgs[i].size() >= UPDATE_CMD_ARG_SIZE) {
            UPDATE_LOG("Invalid argument: arg num %d arg len %d\n", static_cast<int>(i),
                       static_cast<int>(stArgs[i].size()));
            return false;
        }
    }
    // An empty command is refused without a log line.
    return stArgs.Size() > 0;
}

int UPDATE_ExecCmd(const ArgVector& stArgs) {
    // This check must stay ahead of the copies: it bounds both the number of arguments and the
    // length of each one.
    if (!UPDATE_CmdFits(stArgs)) return -1;

    // The limits make every argument fit one fixed slot; nothing is allocated.
    char aszArgs[UPDATE_CMD_MAX_ARGS + 1][UPDATE_CMD_ARG_SIZE] = {};
    // One pointer more than the argument limit, all null at first, so the vector ends in a null
    // pointer even when every allowed argument is used.
    char* apszArgv[UPDATE_CMD_MAX_ARGS + 1] = {};
    for (size_t i = 0; i < stArgs.Size(); ++i) {
        PLATFORM_CopyText(aszArgs[i], stArgs[i]);
        apszArgv[i] = aszArgs[i];
    }
    return UPDATE_RunProgram(apszArgv);
}

// The check functions answer 0 for yes, so each result is compared with 0 to get a plain flag.
UPDATE_BOOT_FACTS_S UPDATE_ReadBootFacts() {
    UPDATE_BOOT_FACTS_S stFacts{};
    stFacts.bYaffs2 = UPDATE_CheckCmdlineYaffs2() == 0;
    stFacts.bJffs2 = UPDATE_CheckCmdlineJffs2() == 0;
    stFacts.bSquashfs = UPDATE_CheckCmdlineSquashfs() == 0;
    stFacts.bUbiRuntime = UPDATE_CheckRuntimeUbi() == 0;
    return stFacts;
}

// Builds the commands and the flags that steer the check and the run; nothing is executed here.
// The order of cases matters: NOR returns first, then the configuration device, and the remaining
// NAND targets are told apart last.
UPDATE_WRITE_PLAN_S UPDATE_PlanWrite(UPDATE_WRITE_VARIANT_E enVariant,
                                     const UPDATE_BOOT_FACTS_S* pstFacts,
                                     const UPDATE_PART_LAYOUT_S* pstLayout, const char* pszDevice,
                                     const char* pszBinFile, uint32_t ulFlashType,
                                     uint32_t ulFileOffset, uint32_t ulFileLength,
                                     uint32_t ulFlashOffset) {
    const bool bImage = enVariant == UPDATE_WRITE_IMAGE;
    const char* pszBusybox = bImage ? UPDATE_BUSYBOX_PATH : UPDATE_TOOL_PATH;
    UPDATE_BOOT_FACTS_S stFacts{};
    // The single-image variant ignores the boot facts even when they are given, so its plan
    // depends on the flash type and the layout alone.
    if (!bImage && pstFacts) stFacts = *pstFacts;
    // UBI is concluded from the absence of the other three. With the facts left empty this is true
    // for a single image as well, which is why bBootLike also tests bImage.
    const bool bUbiBooted = !stFacts.bYaffs2 && !stFacts.bJffs2 && !stFacts.bSquashfs;

    const bool bProgramDev = IsSlotDevice(pstLayout, UPDATE_SLOT_PROGRAM, pszDevice) ||
                             IsSlotDevice(pstLayout, UPDATE_SLOT_ACTIVEX, pszDevice);
    const bool bUbootDev = IsSlotDevice(pstLayout, UPDATE_SLOT_UBOOT, pszDevice);
    const bool bTvconfigDev = IsSlotDevice(pstLayout, UPDATE_SLOT_TVCONFIG, pszDevice);
    // The single-image variant knows no config device: it is never given one.
    const bool bConfigDev = !bImage && IsSlotDevice(pstLayout, UPDATE_SLOT_CONFIG, pszDevice);
    // A single image for a program device is always treated as program-like, a package entry only
    // when the yaffs2 fact is set.
    const bool bProgramLike = bProgramDev && (bImage || stFacts.bYaffs2);
    const bool bBootLike = !bImage && (bUbootDev || bTvconfigDev) && bUbiBooted;

    // Null texts become empty ones before they go into argument lists. The slot comparisons above
    // used the original pointer, so a null device matched no slot.
    const char* pszDev = pszDevice ? pszDevice : "";
    const char* pszBin = pszBinFile ? pszBinFile : "";

    UPDATE_WRITE_PLAN_S stPlan;
    if (ulFlashType == UPDATE_FLASH_NOR) {
        stPlan.bNor = true;
        if (bConfigDev) {
            // The configuration partition is only erased.
            stPlan.stWrite = ArgVector{pszBusybox, "flash_eraseall", pszDev};
        } else {
            // The package writer copies into the whole chip at the absolute
            // flash offset; the single-image writer into the partition itself.
            stPlan.stWrite = ArgVector{pszBusybox, "flashcp",
                                       "-g",       Dec(ulFileOffset),
                                       "-l",       Dec(ulFileLength),
                                       "-o",       Dec(ulFlashOffset),
                                       pszBin,     bImage ? pszDev : "/dev/mtd0"};
            stPlan.bReadsFile = true;
            stPlan.bPlainData = true;
            // A writer that addresses the whole chip could run from one partition into the next,
            // so this case asks for the check against the partition's place on the chip.
            stPlan.bWholeChip = !bImage;
        }
        return stPlan;
    }

    // On UBI the configuration device is not erased; RunPlan empties the runtime directory
    // instead, and the plan needs no commands.
    if (bConfigDev && (stFacts.bUbiRuntime || bUbiBooted)) {
        stPlan.bCleanRuntime = true;
        return stPlan;
    }
    stPlan.stErase = ArgVector{pszBusybox, "flash_eraseall", pszDev};
    // For the other file systems the erase is all there is to do, so the write command stays
    // empty.
    if (bConfigDev) return stPlan;

    stPlan.bReadsFile = true;
    // A device that matches both the boot and the tvconfig slot takes this branch, since it is
    // tested first. The writer gets no device word; only the erase names the device.
    if (bBootLike && bUbootDev) {
        stPlan.stWrite =
            NandWriter({"/usr/sbin/nandwrite_mboot"}, ulFileOffset, ulFileLength, pszBin);
        stPlan.pszMarker = "MTD_BOOTLOAD";
    } else if (bBootLike && bTvconfigDev) {
        stPlan.stWrite =
            ArgVector{"/usr/sbin/ubiupdatevol", "/dev/ubi0_0", "--skip", Dec(ulFileOffset), "-s",
                      Dec(ulFileLength),        pszBin};
        stPlan.pszMarker = "MTD_BOOTLOAD";
        // Makes RunPlan store sync_mmap as 1 once the copy has succeeded; no other branch asks for
        // this.
        stPlan.bSyncMmap = true;
    } else {
        // For /dev/mtd3, offset 4096, length 8192 and file pkg.bin, a target that is not
        // program-like gives "/usr/sbin/nandwrite -p /dev/mtd3 -g 4096 -l 8192 -m pkg.bin".
        stPlan.stWrite = NandWriter({"/usr/sbin/nandwrite", bProgramLike ? "-o" : "-p", pszDev},
                                    ulFileOffset, ulFileLength, pszBin);
        if (bProgramLike) stPlan.pszMarker = "MTD_PROGRAM";
        // "-o" images carry out-of-band bytes: their file size is not their
        // size on flash.
        stPlan.bPlainData = !bProgramLike;
    }
    return stPlan;
}

namespace {

// The plan of one package entry's write and what its checks need.
struct ENTRY_WRITE_S {
    UPDATE_WRITE_PLAN_S stPlan;
    // Holds the caller's text pointers, not copies, so it must not outlive the arguments it was
    // made from.
    UPDATE_WRITE_TARGET_S stReq;
};

// Shared by the real write and the trial check so that both judge the same plan. The boot facts
// are read anew on each call. Without a name the file path stands in for it in log lines, and both
// sizes start at -1 until WriteCanRun fills them in.
ENTRY_WRITE_S PlanEntryWrite(const char* pszName, const char* pszDevice, const char* pszBinFile,
                             uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLength,
                             uint32_t ulFlashOffset) {
    UPDATE_BOOT_FACTS_S stFacts = UPDATE_ReadBootFacts();
    const char* pszBin = pszBinFile ? pszBinFile : "";
    return {UPDATE_PlanWrite(UPDATE_WRITE_PACKAGE, &stFacts, g_pstPartLayout, pszDevice, pszBinFile,
                             ulFlashType, ulFileOffset, ulFileLength, ulFlashOffset),
            {pszName ? pszName : pszBin, pszDevice ? pszDevice : "", pszBin, ulFileOffset,
             ulFileLength, ulFlashOffset, -1, -1, g_pstPartLayout}};
}

}  // namespace

int UPDATE_WriteFlashEntry(const char* pszName, const char* pszDevice, const char* pszBinFile,
                           uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLength,
                           uint32_t ulFlashOffset) {
    const ENTRY_WRITE_S stWrite = PlanEntryWrite(pszName, pszDevice, pszBinFile, ulFlashType,
                                                 ulFileOffset, ulFileLength, ulFlashOffset);
    return RunPlan(stWrite.stPlan, stWrite.stReq);
}

// Answers whether UPDATE_WriteFlashEntry would get past its checks with the same arguments,
// without erasing or writing. A refusal is logged just as in the real run, which repeats the check
// because sizes may have changed by then.
bool UPDATE_WriteFlashEntryCanRun(const char* pszName, const char* pszDevice,
                                  const char* pszBinFile, uint32_t ulFlashType,
                                  uint32_t ulFileOffset, uint32_t ulFileLength,
                                  uint32_t ulFlashOffset) {
    const ENTRY_WRITE_S stWrite = PlanEntryWrite(pszName, pszDevice, pszBinFile, ulFlashType,
                                                 ulFileOffset, ulFileLength, ulFlashOffset);
    return stWrite.stPlan.bCleanRuntime || WriteCanRun(stWrite.stPlan, stWrite.stReq);
}

// A package write without an entry name; refusal messages then show the file path.
int UPDATE_WriteFlash(const char* pszDevice, const char* pszBinFile, uint32_t ulFlashType,
                      uint32_t ulFileOffset, uint32_t ulFileLength, uint32_t ulFlashOffset) {
    return UPDATE_WriteFlashEntry(nullptr, pszDevice, pszBinFile, ulFlashType, ulFileOffset,
                                  ulFileLength, ulFlashOffset);
}

int UPDATE_WriteFlashImage(const char* pszDevice, const char* pszBinFile, uint32_t ulFlashType,
                           uint32_t ulFileOffset, uint32_t ulFileLength, uint32_t ulFlashOffset) {
    // No boot facts are passed, as the image variant does not use them.
    UPDATE_WRITE_PLAN_S stPlan =
        UPDATE_PlanWrite(UPDATE_WRITE_IMAGE, nullptr, g_pstPartLayout, pszDevice, pszBinFile,
                         ulFlashType, ulFileOffset, ulFileLength, ulFlashOffset);
    const char* pszBin = pszBinFile ? pszBinFile : "";
    UPDATE_WRITE_TARGET_S stReq{pszBin,
                                pszDevice ? pszDevice : "",
                                pszBin,
                                ulFileOffset,
                                ulFileLength,
                                ulFlashOffset,
                                -1,
                                -1,
                                g_pstPartLayout};
    return RunPlan(stPlan, stReq);
}

// Counts the partition lines of a table in the format of /proc/mtd. A file that cannot be opened
// counts as 0, the same as an empty table.
int UPDATE_CountMtdAt(const char* pszPath) {
    UniqueFile file(fopen(pszPath, "r"));
    if (!file) {
        UPDATE_LOG("Failed to open %s\n", strerror(errno));
        return 0;
    }
    int iCount = 0;
    char szLine[513];
    while (fgets(szLine, sizeof(szLine), file.get())) {
        // The heading line of /proc/mtd starts with "dev:" and so is not counted.
        if (strncmp(szLine, "mtd", 3) == 0) ++iCount;
    }
    return iCount;
}

int UPDATE_CountMtd() {
    return UPDATE_CountMtdAt("/proc/mtd");
}

void UPDATE_KillJffs2Gc() {
    int iNum = UPDATE_CountMtd();
    // The partition count serves as the range of device numbers: three partitions give
    // jffs2_gcd_mtd0 to jffs2_gcd_mtd2. Where no such thread exists killall just fails, and the
    // loop goes on.
    for (int i = 0; i < iNum; ++i) {
        char szCmd[64];
        snprintf(szCmd, sizeof(szCmd), "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_LOG("kill cmd %s\n", szCmd);
        (void)UPDATE_RunShell(szCmd);
    }
}

// Does nothing without a layout or on flash other than NOR. Failures are only logged, so the
// caller cannot tell whether the chip was unlocked.
void UPDATE_UnlockFlash() {
    if (!g_pstPartLayout || g_pstPartLayout->ulFlashType != UPDATE_FLASH_NOR) return;

    UniqueFd fd(open("/dev/mtd0", O_RDWR));
    if (!fd) {
        UPDATE_LOG("failed to open %s, error %s!\n", "/dev/mtd0", strerror(errno));
        return;
    }
    struct mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (ioctl(fd.get(), MEMGETINFO, &stInfo) < 0) {
        UPDATE_LOG("failed to get mtd info, error %s\n", strerror(errno));
        return;
    }
    struct erase_info_user stRange;
    // The range covers the device from its first byte to the size the driver reports.
    stRange.start = 0;
    stRange.length = stInfo.size;
    if (ioctl(fd.get(), MEMUNLOCK, &stRange) < 0) {
        UPDATE_LOG("failed to unlock flash, error %s\n", strerror(errno));
    } else {
        UPDATE_LOG("unlock flash success!\n");
    }
}

// Looks up a partition's size in bytes by its device path. The result is -1 for a null or foreign
// path, an unreadable table, a missing entry or a size without digits.
int64_t UPDATE_GetMtdSizeAt(const char* pszMtdPath, const char* pszDevice) {
    const char* const pszPrefix = "/dev/";
    if (!pszDevice || strncmp(pszDevice, pszPrefix, strlen(pszPrefix)) != 0) return -1;
    // The colon is part of the key so that "/dev/mtd1", searched as "mtd1:", does not match the
    // line of mtd10.
    const std::string sKey = std::string(pszDevice + strlen(pszPrefix)) + ":";
    // Other devices, such as /dev/ubi0_0, are turned away before the table is opened.
    if (sKey.compare(0, 3, "mtd") != 0) return -1;
    UniqueFile file(fopen(pszMtdPath, "r"));
    if (!file) return -1;
    char szLine[513];
    while (fgets(szLine, sizeof(szLine), file.get())) {
        if (strncmp(szLine, sKey.c_str(), sKey.size()) != 0) continue;
        char* pszEnd = nullptr;
        // The size is the first field after the key, in hexadecimal without a prefix: "mtd1:
        // 00100000 00020000" gives 1048576.
        unsigned long long ullSize = strtoull(szLine + sKey.size(), &pszEnd, 16);
        if (pszEnd == szLine + sKey.size()) return -1;
        return static_cast<int64_t>(ullSize);
    }
    return -1;
}

int64_t UPDATE_GetMtdSize(const char* pszDevice) {
    return UPDATE_GetMtdSizeAt("/proc/mtd", pszDevice);
}

int64_t UPDATE_GetFileSize(const char* pszPath) {
    struct stat stStat;
    // The -1 keeps a missing file apart from an empty one, whose size is 0;
    // UPDATE_CheckPlannedWrite refuses any negative size.
    if (stat(pszPath, &stStat) != 0) return -1;
    return static_cast<int64_t>(stStat.st_size);
}
