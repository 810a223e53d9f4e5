// The installation sequence of one pass: the payload checksum test, then
// either the hand-over of the pass to the update tool carried in the
// package, or the installation proper (language settings, customization
// archive, partition writes in a fixed order, slave board).
#pragma once

#include <stdint.h>

#include <array>
#include <functional>

#include "entry/update_tmp_names.h"
#include "flash/update_layout.h"

struct UPDATE_TYPE_REQ_S;

// The second name under which a pass keeps the package reachable while a
// handed-over tool runs (the tool may remove "/tmp/Program.bin" at its end).
// Owned by the per-type dispatcher, zero-filled before the pass.
struct UPDATE_LINK_S {
    char szLink[513];    // package directory, "/ln" and the pass name
    char szTarget[513];  // package directory, "/" and "Program.bin"
    uint32_t ulLinked;   // 1 when this pass created szLink as a hard link to szTarget
};

// Entry positions relative to the program slot's entry.
constexpr uint32_t UPDATE_TOOL_ENTRY_OFFSET = 4;
constexpr uint32_t UPDATE_CUSTOM_ENTRY_OFFSET = 6;

// The line of a row whose image the package does not carry (image name in
// log lines, device node).
constexpr const char* UPDATE_NO_IMAGE_FMT = "the package carries no %s image, %s left as it is.\n";

// What a failed partition write does to the rest of its pass.
enum class UPDATE_ROW_FAIL_E : uint8_t {
    END_PASS,  // nothing after the row runs: no progress, no later row, no slave board
    GO_ON,     // the row's progress, the later rows and the slave board still run
};

// One partition write of the installation, in a fixed order. A row is done
// when its image's bit is in the pass mask; its progress follows, done or
// skipped, unless its failure ended the pass. Every failed write logs the
// row's failure line (log file only), whatever the row does next.
struct UPDATE_WRITE_ROW_S {
    uint32_t ulImage;  // image type whose bit selects the row
    UPDATE_PART_SLOT_E enSlot;
    const char* pszName;   // the image in log lines
    const char* pszStart;  // start message (UPDATE_LOG)
    const char* pszFail;   // failure line (UPDATE_LOG_ONLY)
    UPDATE_ROW_FAIL_E enOnFail;
    uint32_t ulRate;  // progress after the row; 0: none
};

constexpr uint32_t UPDATE_WRITE_ROW_NUM = 6;

// The rows in the order the pass runs them: kernel, program, tvconfig, web
// resources, boot loader, configuration.
extern const std::array<UPDATE_WRITE_ROW_S, UPDATE_WRITE_ROW_NUM> g_astWriteRow;

// The result of a pass, folded over its steps in the order they ran (each
// requested row, then the slave board): the first failure stays the result,
// whatever a later step returns; 0 while nothing failed. So a pass whose web
// resources could not be written fails with that write's result, also when
// its boot loader, configuration and slave board were written after it.
[[nodiscard]] constexpr int UPDATE_PassResult(int iSoFar, int iStep) {
    return iSoFar != 0 ? iSoFar : iStep;
}

// How the rows of a pass ended: the pass's result so far (UPDATE_PassResult
// over the rows done), and whether a failed END_PASS row stopped the pass
// (the slave board then does not run).
struct UPDATE_ROWS_RESULT_S {
    int iResult;
    bool bPassEnded;
};

// Writes one row's image: 0 or the write's failure.
using UPDATE_ROW_WRITE_F = std::function<int(const UPDATE_WRITE_ROW_S& stRow)>;

// Runs the rows of the pass mask ulType through fnWrite in the fixed order,
// with their failure lines and progress.
UPDATE_ROWS_RESULT_S UPDATE_WriteRows(uint32_t ulType, const UPDATE_ROW_WRITE_F& fnWrite);

// Runs one pass: 0, or the failure value of the step that decided it (-4 for
// a payload that does not match the head's checksum, the first failed row's
// write result, the slave board's).
[[nodiscard]] int UPDATE_InstallPackage(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink);

// Creates szLink as a hard link to the existing file szTarget. 0 or -1.
[[nodiscard]] int UPDATE_CreateLink(UPDATE_LINK_S* pstLink);
