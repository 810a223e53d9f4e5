// The order of a package run, in one place: load (in a tool with signing
// keys the signature first, before anything of the package is parsed),
// confirmation, decision, the keyed checksum, the boot environment, the
// check-only stop, then the passes (hand-over or the rows, the slave board)
// and the success steps. What each step does to the board is an effect: the
// worker runs the board's own effects, the package tool's check answers the
// same calls from the facts it is given and records them. Every message of
// the order is logged here, so both readers show the same text.
#pragma once

#include <stdint.h>

#include "acquire/update_replace.h"
#include "entry/update_records.h"
#include "flash/update_nvram.h"
#include "package/update_decide.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "platform/owners.h"

// What a run holds and hands from step to step, also the texts the
// decision leaves for the boot environment (no state outlives the run).
struct UPDATE_RUN_RECORD_S {
    char szHead[UPDATE_PACK_HEAD_LEN] = {};
    UniqueMalloc<char> pszCompat;
    char szRemoteName[UPDATE_PACKAGE_PATH_SIZE] = {};
    char szLocalPath[UPDATE_PACKAGE_PATH_SIZE] = {};
    UPDATE_FILE_TABLE_S stTable;
    uint32_t ulHeadCrc = 0;
    UPDATE_DECIDED_S stDecided;
    bool bDone = false;  // a check-only run whose checksum held
};

// The steps the order reports to its effects as each one ends.
enum class UPDATE_STEP_E : uint8_t {
    FETCH,       // the package brought onto the device (and, keyless, its head read)
    SIGNATURE,   // keyed: the signature checked in the one read of the package
    HEAD,        // keyed: the head read from the verified copy
    TABLE,       // the sub-image table read
    CONFIRM,     // the console asked before a second-level boot loader
    DECISION,    // board list and version
    SIGNED_CRC,  // keyed: the checksum of the signed read against the head
    BOOT_ENV,    // the boot environment kept, rewritten or left to the package's tool
    CHECK_ONLY,  // the check-only run's checksum
    INSTALL,     // every pass
    TOOL,        // hand-over path: the package's update tool found in the table
};

// The run's effects: the passes' and those of the run around them.
class UPDATE_RunEffects : public UPDATE_PassEffects {
  public:
    // True in a tool with signing keys.
    virtual bool SignRequired() = 0;
    // Stops the device's application daemons, once per process.
    virtual void StopDaemons() = 0;
    // Keyless: brings the package onto the device and reads its head and
    // board list into the record. 0 or the failure.
    virtual int32_t FetchHead(const UPDATE_PARAM_S& stParam, UPDATE_RUN_RECORD_S* pstRec) = 0;
    // Keyed: brings the package onto the device. 0 or the failure.
    virtual int32_t Fetch(const UPDATE_PARAM_S& stParam, UPDATE_RUN_RECORD_S* pstRec) = 0;
    // Keyed: reads the package pszFile once, its signature checked in the
    // read, into the copy every later step reads (szLocalPath then names it).
    // 0, -4 for a package refused, or another failure.
    virtual int32_t Verify(const UPDATE_PARAM_S& stParam, const char* pszFile,
                           UPDATE_RUN_RECORD_S* pstRec) = 0;
    // Keyed: reads head and board list from the verified copy. 0 or -1.
    virtual int32_t ReadHead(UPDATE_RUN_RECORD_S* pstRec) = 0;
    // Reads the sub-image table into the record. False when it cannot.
    virtual bool ReadTable(UPDATE_RUN_RECORD_S* pstRec) = 0;
    // Asks the console. 0 for yes.
    virtual int32_t Confirm() = 0;
    // The board list and version decision, its texts into the record.
    virtual int32_t Decide(uint16_t usForceFlag, UPDATE_RUN_RECORD_S* pstRec) = 0;
    // Keyed: the payload checksum the signed read found.
    virtual uint32_t SignedCrc(const UPDATE_RUN_RECORD_S& stRec) = 0;
    // Whether the boot environment must be rewritten for this device.
    virtual UPDATE_ENV_NEED_E EnvNeed(const UPDATE_RUN_RECORD_S& stRec) = 0;
    // True when the writer will go on to write the package's boot loader
    // entry (present, inside the package, fitting its partition).
    virtual bool BootLoaderWritable(const UPDATE_RUN_RECORD_S& stRec) = 0;
    // Rewrites both environment copies. 0 or the failure.
    virtual int32_t RewriteEnv(const UPDATE_RUN_RECORD_S& stRec) = 0;
    // Writes the record of an update that covered the "all" set.
    virtual void WriteUpdateRecord(const char* pszPackVer) = 0;
    // Removes the package and the pidof output after a success.
    virtual void CleanTemp() = 0;
    // The hand-over of a request with words of its own: the server address
    // checked (0 or the failure), a failure reported to the progress state,
    // and the package's tool stTool run with the request's words (its
    // result; *penStep names the step of the hand-over that ended it).
    virtual int32_t CheckRemote(const UPDATE_PARAM_S& stParam) = 0;
    virtual void ReportFail(int32_t lResult) = 0;
    virtual int32_t RunTool(const UPDATE_PARAM_S& stParam, const char* pszExtra,
                            const UPDATE_FILE_S& stTool, const UPDATE_RUN_RECORD_S& stRec,
                            UPDATE_HANDOVER_STEP_E* penStep) = 0;
    // Told as each step ends, with its result.
    virtual void Reached(UPDATE_STEP_E enStep, int32_t lResult) {
        (void)enStep;
        (void)lResult;
    }
};

// True when the run hands the installation over to the package's own
// update tool: a first-level request, not check-only, for a package that
// carries one.
bool UPDATE_HandsOver(uint16_t usUpdateType, uint16_t usCheckFlag,
                      const UPDATE_FILE_TABLE_S& stTable);

// One package run of the request through fx: 0, or the failure of the step
// that ended it. pstRec->bDone tells a check-only run that held.
int32_t UPDATE_RunFlow(UPDATE_PARAM_S* pstParam, UPDATE_RunEffects& fx,
                       UPDATE_RUN_RECORD_S* pstRec);

// A request with words the options do not take, through fx: the package is
// fetched (keyed: read once with its signature checked), its table read,
// and its own update tool run with the request's words (-loop among them).
// The tool's result, or the failure of the step that ended it.
int32_t UPDATE_RunHandOverFlow(UPDATE_PARAM_S* pstParam, const char* pszExtra,
                               UPDATE_RunEffects& fx, UPDATE_RUN_RECORD_S* pstRec);

// The effects of a run's end: the clean-up of a failed check-only run,
// the flash unlock and the reboot.
class UPDATE_EndEffects {
  public:
    virtual ~UPDATE_EndEffects() = default;
    // Removes the run's temporary files.
    virtual void CleanAll() = 0;
    // Locks flash again where the layout unlocked it.
    virtual void UnlockFlash() = 0;
    // The reboot procedure; returns when the process still runs.
    virtual void Reboot() = 0;
};

// The end of a run that got through its path, from its result (the watch
// result of a package run, 0 after a single-image run): the failure's
// message and the flags it sets (a failed check-only run stays up and
// cleans up, any other failure reboots), the flash unlock, the success
// report, and the reboot unless the request waits or only checked. The
// run's result, unchanged.
int32_t UPDATE_EndRun(UPDATE_PARAM_S* pstParam, int32_t lResult, UPDATE_EndEffects& fx);

// The per-image success report (nothing for a first-level request).
void UPDATE_ReportResult(const UPDATE_PARAM_S* pstParam);

// The exit status a process ends with for a run's result: its low 8 bits.
constexpr int UPDATE_ExitStatus(int32_t lResult) {
    return static_cast<int>(static_cast<uint32_t>(lResult) & 0xffu);
}
