// update-pack check: what the board's tool of this version would do with a
// package, from the facts given (and those assumed), without a device. The
// decision, the write plans, the checks before an erase and the row table
// are the tool's own; what runs on the board (the writers, the boot
// environment rewrite, a failing command) is assumed to succeed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "entry/update_records.h"
#include "entry/update_run.h"
#include "flash/update_flash.h"

namespace pack {

// One fact of the board the check used, and whether it was given.
struct CheckFact {
    std::string sName;
    std::string sValue;
    bool bGiven;
};

// One step of a run: what was decided and the board's lines that say so.
struct CheckStep {
    std::string sRun;  // "board" or "package tool"
    std::string sName;
    std::string sState;  // ok, refused, failed, not checked, assumed, skipped, handed over
    std::string sDetail;
    std::vector<std::string> vLines;
};

// One row of a pass: the planned write and its fate.
struct CheckRow {
    std::string sRun;
    std::string sPass;
    uint32_t ulImage = 0;
    std::string sImage;
    std::string sSlot;
    std::string sPart;
    std::string sDevice;
    uint32_t ulPos = 0;
    bool bEntry = false;  // the table has the row's entry
    uint32_t ulFileOffset = 0;
    uint32_t ulFileLength = 0;
    uint32_t ulFlashOffset = 0;
    std::string sErase;   // erase command, or ""
    std::string sWriter;  // write command, or ""
    std::string sState;   // written, skipped, refused, not reached
    std::string sReason;
    std::vector<std::string> vLines;
};

struct CheckInput {
    const char* pszPkg = nullptr;
    std::string sBoard;  // empty: not given
    std::string sPub;
    std::string sInner;
    std::string sUbootRev;
    const char* pszMtd = nullptr;
    const char* pszPubKey = nullptr;
    std::string sRequest = "all";
    const char* pszCmdline = nullptr;
    const char* pszMounts = nullptr;
    bool bJson = false;
};

// The check's state over one evaluation (the board's run and a handed-over
// run inside it).
struct CheckRun {
    const CheckInput* pstIn = nullptr;
    int64_t llPkgSize = 0;
    UPDATE_BOOT_FACTS_S stFacts{};
    bool bSignChecked = false;  // --pubkey: the board carries that key
    bool bSignGood = false;
    std::vector<CheckFact> vFacts;
    std::vector<CheckStep> vSteps;
    std::vector<CheckRow> vRows;
    uint32_t ulComputedCrc = 0;
    bool bCrcComputed = false;
    bool bReboots = false;  // a run ends with the reboot procedure
};

// A whole run of the tool on the request, to the run's end: the board's
// result.
int EvalRequest(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam, int iDepth);

// The tool on a parsed command line, routed as the board routes it: a
// refused -loop line, the hand-over path of a request with words of its
// own (pszExtra), a request answered at once, or the run. The result.
int EvalCommandLine(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam,
                    UPDATE_ROUTE_E enRoute, const char* pszExtra, int iDepth);

// Rows the request asks for that no pass reached.
void AddUnreached(CheckRun* pstRun, const char* pszRun, uint32_t ulMask);

}  // namespace pack
