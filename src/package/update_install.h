// The installation sequence of one pass: the payload checksum test, then
// either the hand-over of the pass to the update tool carried in the
// package, or the installation proper (language settings, customization
// archive, partition writes in a fixed order, slave board).
#pragma once

#include <stddef.h>
#include <stdint.h>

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

constexpr const char* UPDATE_SELF_TOOL = "/tmp/update";

// Entry positions relative to the program slot's entry.
constexpr uint32_t UPDATE_TOOL_ENTRY_OFFSET = 4;
constexpr uint32_t UPDATE_CUSTOM_ENTRY_OFFSET = 6;

// The line of a row whose image the package does not carry (image name in
// log lines, device node).
constexpr const char* UPDATE_NO_IMAGE_FMT = "the package carries no %s image, %s left as it is.\n";

// One partition write of the fixed order of a pass.
struct UPDATE_WRITE_ROW_S {
    uint32_t ulImage;  // image type whose bit selects the row
    UPDATE_PART_SLOT_E enSlot;
    const char* pszName;   // the image in log lines
    const char* pszStart;  // start message (UPDATE_LOG)
    const char* pszFail;   // failure message; null: the result is not examined
    uint32_t ulRate;       // progress after the row; 0: none
};

// The partition writes of a pass in the order they run (*pulCount rows);
// a row runs when its image's bit is in the pass mask.
const UPDATE_WRITE_ROW_S* UPDATE_WriteRowTable(size_t* pulCount);

// Runs one pass: 0, or the failure value of the step that stopped it (-4 for
// a payload that does not match the head's checksum).
[[nodiscard]] int UPDATE_InstallPackage(UPDATE_TYPE_REQ_S* pstReq, UPDATE_LINK_S* pstLink);

// Creates szLink as a hard link to the existing file szTarget. 0 or -1.
[[nodiscard]] int UPDATE_CreateLink(UPDATE_LINK_S* pstLink);
