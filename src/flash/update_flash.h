// The flash write dispatcher: the one operation through which an image
// reaches flash, its single-image variant, and the small services around
// them (bounded command runner, MTD count, jffs2 collector stop, NOR unlock,
// file size).
#pragma once

#include <stdint.h>

#include "flash/update_layout.h"
#include "platform/argv.h"

// Limits of UPDATE_ExecCmd: the joined command text stays below 512
// characters; at most 30 arguments of at most 63 characters each.
constexpr size_t UPDATE_CMD_MAX_LEN = 512;
constexpr size_t UPDATE_CMD_MAX_ARGS = 30;
constexpr size_t UPDATE_CMD_ARG_SIZE = 64;

// True when stArgs keeps the limits above; otherwise logs the refusal line
// UPDATE_ExecCmd would log and returns false. Runs nothing.
bool UPDATE_CmdFits(const ArgVector& stArgs);

// Runs stArgs[0] with exactly stArgs, no shell, once the limits above hold.
// Returns the child's exit status, -1 on refusal (nothing is started), or the
// result of UPDATE_RunProgram.
int UPDATE_ExecCmd(const ArgVector& stArgs);

// What the running system is booted from, read from the kernel command line
// and the mount table.
struct UPDATE_BOOT_FACTS_S {
    bool bYaffs2;
    bool bJffs2;
    bool bSquashfs;
    bool bUbiRuntime;
};

// Reads the four facts afresh through the device probes.
UPDATE_BOOT_FACTS_S UPDATE_ReadBootFacts();

// Which of the two writers a plan is made for.
enum UPDATE_WRITE_VARIANT_E : uint32_t {
    UPDATE_WRITE_PACKAGE = 0,  // UPDATE_WriteFlash: package images and slave images
    UPDATE_WRITE_IMAGE = 1,    // UPDATE_WriteFlashImage: one bare image file
};

// The commands one write runs, decided before anything runs.
struct UPDATE_WRITE_PLAN_S {
    bool bNor = false;
    // NAND config device under a UBI runtime or on a UBI-booted system:
    // "/var/runtime" is emptied, nothing is erased or written.
    bool bCleanRuntime = false;
    ArgVector stErase;                // NAND erase, run once; empty on NOR
    ArgVector stWrite;                // the retried command; empty when only erased
    const char* pszMarker = nullptr;  // console marker line, or null
    bool bSyncMmap = false;           // set "sync_mmap" to "1" after success
    // The writer reads [ulFileOffset, ulFileOffset + ulFileLength) of the
    // source file (every writer but an erase of the config device).
    bool bReadsFile = false;
    // The writer copies plain bytes into the MTD partition itself (nandwrite
    // -p, flashcp): the data must fit the partition's size.
    bool bPlainData = false;
    // The copy goes into the whole NOR chip at an absolute flash offset: the
    // range must stay inside the target's partition of the storage kind.
    bool bWholeChip = false;
};

// Decides the commands of one write from the boot-medium facts (null for
// the single-image variant, which probes nothing), the layout, the target
// device and the byte range. Pure: runs and reads nothing.
UPDATE_WRITE_PLAN_S UPDATE_PlanWrite(UPDATE_WRITE_VARIANT_E enVariant,
                                     const UPDATE_BOOT_FACTS_S* pstFacts,
                                     const UPDATE_PART_LAYOUT_S* pstLayout, const char* pszDevice,
                                     const char* pszBinFile, uint32_t ulFlashType,
                                     uint32_t ulFileOffset, uint32_t ulFileLength,
                                     uint32_t ulFlashOffset);

// Why a planned write would be refused before anything is erased.
enum UPDATE_WRITE_REFUSAL_E : uint32_t {
    UPDATE_WRITE_RUNS = 0,            // the write goes ahead
    UPDATE_WRITE_REFUSED_COMMAND,     // a command the runner cannot take
    UPDATE_WRITE_REFUSED_FILE_RANGE,  // bytes not inside the source file
    UPDATE_WRITE_REFUSED_PARTITION,   // larger than the MTD partition
    UPDATE_WRITE_REFUSED_CHIP_RANGE,  // leaves the target's partition of the chip
};

// The facts the checks of one write read: the entry's bytes and where they
// go, the size of the source file and of the target partition (-1 when not
// known: an unknown partition size refuses nothing), the layout in use.
struct UPDATE_WRITE_TARGET_S {
    const char* pszName;  // entry name (up to 128 characters read) or the source file
    const char* pszDevice;
    const char* pszBinFile;
    uint32_t ulFileOffset;
    uint32_t ulFileLength;
    uint32_t ulFlashOffset;
    int64_t llFileSize;
    int64_t llPartSize;
    const UPDATE_PART_LAYOUT_S* pstLayout;
};

// The checks UPDATE_WriteFlashEntry makes before its erase, on the facts
// given: the verdict, with the line that refuses a write logged. Reads and
// runs nothing.
UPDATE_WRITE_REFUSAL_E UPDATE_CheckPlannedWrite(const UPDATE_WRITE_PLAN_S& stPlan,
                                                const UPDATE_WRITE_TARGET_S& stTarget);

// Writes bytes [ulFileOffset, ulFileOffset + ulFileLength) of pszBinFile to
// pszDevice with the writer the flash type, the device's role in the current
// layout and the boot medium call for. 0 on success.
[[nodiscard]] int UPDATE_WriteFlash(const char* pszDevice, const char* pszBinFile,
                                    uint32_t ulFlashType, uint32_t ulFileOffset,
                                    uint32_t ulFileLength, uint32_t ulFlashOffset);

// UPDATE_WriteFlash for a package entry: pszName (at most 128 characters
// are read) names the entry in the lines that refuse it.
[[nodiscard]] int UPDATE_WriteFlashEntry(const char* pszName, const char* pszDevice,
                                         const char* pszBinFile, uint32_t ulFlashType,
                                         uint32_t ulFileOffset, uint32_t ulFileLength,
                                         uint32_t ulFlashOffset);

// True when UPDATE_WriteFlashEntry would go on to erase and write this entry
// (commands within the runner's limits, the bytes inside the source file,
// fitting the partition); logs the line that refuses it otherwise. Runs
// nothing.
bool UPDATE_WriteFlashEntryCanRun(const char* pszName, const char* pszDevice,
                                  const char* pszBinFile, uint32_t ulFlashType,
                                  uint32_t ulFileOffset, uint32_t ulFileLength,
                                  uint32_t ulFlashOffset);

// The single-image variant: the system's own "/bin/busybox", no boot-medium
// probes, no config-device handling.
[[nodiscard]] int UPDATE_WriteFlashImage(const char* pszDevice, const char* pszBinFile,
                                         uint32_t ulFlashType, uint32_t ulFileOffset,
                                         uint32_t ulFileLength, uint32_t ulFlashOffset);

// The pause between two write attempts (seconds). Replaceable so that a test
// driver can record the pauses; sleeps by default.
using UPDATE_PAUSE_FN = void (*)(unsigned int uiSeconds);
extern UPDATE_PAUSE_FN g_pfnUpdatePause;

// Number of lines of "/proc/mtd" (or of pszPath) that begin with "mtd".
int UPDATE_CountMtd();
int UPDATE_CountMtdAt(const char* pszPath);

// Stops the jffs2 garbage-collector thread of every MTD device.
void UPDATE_KillJffs2Gc();

// Unlocks the whole NOR chip "/dev/mtd0"; nothing on NAND layouts.
void UPDATE_UnlockFlash();

// Size in bytes of the MTD device pszDevice ("/dev/mtdN") as "/proc/mtd"
// (or pszMtdPath) lists it, or -1 when it is not listed there.
int64_t UPDATE_GetMtdSize(const char* pszDevice);
int64_t UPDATE_GetMtdSizeAt(const char* pszMtdPath, const char* pszDevice);

// Size in bytes of pszPath, or -1 when its status cannot be read.
int64_t UPDATE_GetFileSize(const char* pszPath);
