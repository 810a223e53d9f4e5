// update-pack check, the command around the check's model: the facts
// given (and the copies of the board's files), the verdict and its report.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "check_model.h"
#include "entry/update_records.h"

namespace pack {

// What the check concludes from the run.
struct CheckVerdict {
    int iResult = 0;       // the board's run's result
    int iBoardStatus = 0;  // its exit status
    int iStatus = 0;       // the command's
    const char* pszOutcome = "";
    uint32_t ulRequested = 0;
    std::vector<std::string> vWritten;
    std::vector<std::string> vUnwritten;
    std::string sSignature;  // "not checked", "unsigned", "other key", "bad", "good"
};

// Reads the copies of the board's files given (--mtd, --cmdline,
// --mounts), each refused unless it is what it claims to be; fills the
// boot-medium facts. False after the message (status 2).
bool ReadFactFiles(const CheckInput& stIn, UPDATE_BOOT_FACTS_S* pstFacts);

// The facts the check uses, given or assumed; sSignature says what the
// package's signature is to the key given.
void ListFacts(const CheckInput& stIn, const std::string& sSignature, CheckRun* pstRun);

void PrintCheckJson(const CheckInput& stIn, const CheckRun& stRun, const UPDATE_PARAM_S& stParam,
                    const CheckVerdict& stVerdict);

void PrintCheckText(const CheckInput& stIn, const CheckRun& stRun, const UPDATE_PARAM_S& stParam,
                    const CheckVerdict& stVerdict);

}  // namespace pack
