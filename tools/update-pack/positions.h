// What each position of a package holds on the board, by the layout in use.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "flash/update_layout.h"
#include "json_out.h"

namespace pack {

extern const char* const kSlotNames[UPDATE_SLOT_NUM];

// The image type whose entry lies at ulPos in layout ulLayout, or -1.
int ImageTypeAt(uint32_t ulLayout, uint32_t ulPos);

struct PositionUse {
    std::string sSlot;    // slot name, or "update tool" / "customization"
    std::string sPart;    // partition of the storage kind, or ""
    std::string sDevice;  // device node, or ""
    // The tool writes the entry into the device. The layout also carries
    // slots no operation reads (the boot logos go through the
    // customization archive).
    bool bWritten;
};

// What the layout does with position ulPos: every slot with a device that
// reads it (slots the installation writes first), and the two entries
// found relative to the program slot.
std::vector<PositionUse> UsesOfPosition(const UPDATE_PART_LAYOUT_S& stLayout, uint32_t ulPos);

std::string DescribeUses(const std::vector<PositionUse>& vUses);

Json UsesJson(const std::vector<PositionUse>& vUses);

}  // namespace pack
