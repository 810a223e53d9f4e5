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

struct UPDATE_FILE_S;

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
// The words a pass hands over with (the package tool's request words).
constexpr const char* UPDATE_AFTER_ENCODE_FMT = "after encode, szUpdatePara: %s\n";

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
// Reports the progress after a row.
using UPDATE_ROW_RATE_F = std::function<void(uint32_t ulRate)>;

// Runs the rows of the pass mask ulType through fnWrite in the fixed order,
// with their failure lines and progress (fnRate).
UPDATE_ROWS_RESULT_S UPDATE_WriteRows(uint32_t ulType, const UPDATE_ROW_WRITE_F& fnWrite,
                                      const UPDATE_ROW_RATE_F& fnRate);

// What a pass does to the board, step by step; the order of the steps and
// their messages are UPDATE_RunPass's. The board's own effects are
// UPDATE_BoardPassEffects; the package tool's check answers the same calls
// from the facts it is given.
class UPDATE_PassEffects {
  public:
    virtual ~UPDATE_PassEffects() = default;
    // Told of the pass about to run (mask and name set).
    virtual void BeginPass(const UPDATE_TYPE_REQ_S* pstReq) { (void)pstReq; }
    // True when the payload from offset 4096 has the checksum ulCrc.
    virtual bool PayloadHolds(uint32_t ulCrc, const char* pszBinFile) = 0;
    // Removes the downloaded package and the rate file.
    virtual void CleanAll() = 0;
    // Reports a percentage of progress.
    virtual void ReportRate(uint32_t ulRate) = 0;
    // Removes the customization data of the image in place. 0 or the failure.
    virtual int RemoveOem() = 0;
    // Hands the pass over to the package's tool stTool: its result.
    virtual int HandOver(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink,
                         const UPDATE_FILE_S& stTool) = 0;
    // The language settings, the tool the writers run and the customization
    // archive, before the partitions. 0 or the failure.
    virtual int PrepareImages(const UPDATE_TYPE_REQ_S* pstReq) = 0;
    // Stops the jffs2 collectors before a partition is written.
    virtual void StopCollectors() = 0;
    // Writes one row's image: 0 or the write's failure.
    virtual int WriteRow(const UPDATE_TYPE_REQ_S* pstReq, const UPDATE_WRITE_ROW_S& stRow) = 0;
    // The slave board's images: 0 or the first failed write's result.
    virtual int UpdateSlave(const UPDATE_TYPE_REQ_S* pstReq) = 0;
    // After a pass: the package takes its name again from the pass's link.
    virtual void EndPass(const UPDATE_LINK_S& stLink) = 0;
};

// The pass effects of the board itself.
class UPDATE_BoardPassEffects : public UPDATE_PassEffects {
  public:
    bool PayloadHolds(uint32_t ulCrc, const char* pszBinFile) override;
    void CleanAll() override;
    void ReportRate(uint32_t ulRate) override;
    int RemoveOem() override;
    int HandOver(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink,
                 const UPDATE_FILE_S& stTool) override;
    int PrepareImages(const UPDATE_TYPE_REQ_S* pstReq) override;
    void StopCollectors() override;
    int WriteRow(const UPDATE_TYPE_REQ_S* pstReq, const UPDATE_WRITE_ROW_S& stRow) override;
    int UpdateSlave(const UPDATE_TYPE_REQ_S* pstReq) override;
    void EndPass(const UPDATE_LINK_S& stLink) override;
};

// The steps of one pass, in their order: the payload checksum test, the
// removal of the old customization data, then the hand-over to the
// package's tool or the installation proper (preparation, collectors,
// rows, slave board). 0, or the failure value of the step that decided it
// (-4 for a payload that does not match the head's checksum, the first
// failed row's write result, the slave board's).
[[nodiscard]] int UPDATE_RunPass(UPDATE_PassEffects& fx, UPDATE_TYPE_REQ_S* pstReq,
                                 UPDATE_LINK_S* pstLink);

// UPDATE_RunPass with the board's effects.
[[nodiscard]] int UPDATE_InstallPackage(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink);

// Creates szLink as a hard link to the existing file szTarget. 0 or -1.
[[nodiscard]] int UPDATE_CreateLink(UPDATE_LINK_S* pstLink);
