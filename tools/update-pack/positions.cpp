/*
 * Maps positions in a package to what the board's layout does with them. ImageTypeAt answers with
 * a single image type, while UsesOfPosition gathers a list that DescribeUses turns into text and
 * UsesJson into JSON. A slot without a device counts as absent, and two further entries are found
 * by their distance from the program slot.
 */
#include "positions.h"

#include <string.h>

#include <string>
#include <vector>

#include "acquire/update_replace.h"
#include "json_out.h"
#include "package/update_image.h"
#include "package/update_install.h"

namespace pack {

// An unknown layout and a position that matches nothing both give -1, so a caller cannot tell them
// apart.
int ImageTypeAt(uint32_t ulLayout, uint32_t ulPos) {
    UPDATE_LAYOUT_ENTRY_S* pstRow = UPDATE_FindPartLayout(ulLayout);
    if (!pstRow) return -1;
    const UPDATE_PART_LAYOUT_S& stLayout = *pstRow->pstLayout;
    struct SlotType {
        UPDATE_PART_SLOT_E eSlot;
        UPDATE_IMAGE_TYPE_E eType;
    };
    static const SlotType astSlotType[] = {
        {UPDATE_SLOT_UBOOT, UPDATE_IMAGE_UBOOT},
        {UPDATE_SLOT_LOGO, UPDATE_IMAGE_BOOTLOG},
        {UPDATE_SLOT_CONFIG, UPDATE_IMAGE_CONFIG},
        {UPDATE_SLOT_KERNEL, UPDATE_IMAGE_UIMAGE},
        {UPDATE_SLOT_PROGRAM, UPDATE_IMAGE_PROGRAM},
        {UPDATE_SLOT_ACTIVEX, UPDATE_IMAGE_ACTIVEX},
        {UPDATE_SLOT_SLAVE_UBOOT, UPDATE_IMAGE_SLAVE_UBOOT},
        {UPDATE_SLOT_SLAVE_KERNEL, UPDATE_IMAGE_SLAVE_KERNEL},
        {UPDATE_SLOT_SLAVE_PROGRAM, UPDATE_IMAGE_SLAVE_PROGRAM},
        {UPDATE_SLOT_TVCONFIG, UPDATE_IMAGE_TVCONFIG},
    };
    // Slots are tried before the offsets from the program slot, so a slot with a device at ulPos
    // wins; if two slots share an index, the earlier row decides.
    for (const SlotType& st : astSlotType) {
        const UPDATE_PART_SLOT_S& stSlot = stLayout.astSlot[st.eSlot];
        if (stSlot.pszDevice && stSlot.ulFileIndex == ulPos) return st.eType;
    }
    const UPDATE_PART_SLOT_S& stProgram = stLayout.astSlot[UPDATE_SLOT_PROGRAM];
    // With the program slot at index 3, position 7 gives UPDATE_IMAGE_UPDATE and position 9
    // UPDATE_IMAGE_OEM.
    if (stProgram.pszDevice) {
        if (ulPos == stProgram.ulFileIndex + 4) return UPDATE_IMAGE_UPDATE;
        if (ulPos == stProgram.ulFileIndex + 6) return UPDATE_IMAGE_OEM;
    }
    return -1;
}

// Indexed by slot number, so the order must follow UPDATE_PART_SLOT_E.
const char* const kSlotNames[UPDATE_SLOT_NUM] = {
    "device", "uboot",   "logo",     "config",      "kernel",       "program",       "activex",
    "extra",  "logo_en", "logo_non", "slave_uboot", "slave_kernel", "slave_program", "tvconfig"};

std::vector<PositionUse> UsesOfPosition(const UPDATE_PART_LAYOUT_S& stLayout, uint32_t ulPos) {
    std::vector<PositionUse> v;
    for (uint32_t i = 0; i < UPDATE_SLOT_NUM; ++i) {
        const UPDATE_PART_SLOT_S& stSlot = stLayout.astSlot[i];
        if (!stSlot.pszDevice || stSlot.ulFileIndex != ulPos) continue;
        // A negative entry means no storage partition: the use keeps an empty sPart and bWritten
        // false.
        const int iEntry = UPDATE_SlotStorageEntry(static_cast<UPDATE_PART_SLOT_E>(i));
        std::string sPart;
        if (iEntry >= 0 && stLayout.pstStorage) {
            const UPDATE_STORAGE_PART_S& stPart = stLayout.pstStorage->astPart[iEntry];
            // The length is bounded by the field, so a name that fills szName without a
            // terminating zero is not read past its end.
            sPart.assign(stPart.szName, strnlen(stPart.szName, sizeof(stPart.szName)));
        }
        v.push_back({kSlotNames[i], sPart, stSlot.pszDevice, iEntry >= 0});
    }
    const UPDATE_PART_SLOT_S& stProgram = stLayout.astSlot[UPDATE_SLOT_PROGRAM];
    if (stProgram.pszDevice) {
        if (ulPos == stProgram.ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET)
            v.push_back({"update tool", "", "", false});
        if (ulPos == stProgram.ulFileIndex + UPDATE_CUSTOM_ENTRY_OFFSET)
            v.push_back({"customization", "", "", false});
    }
    return v;
}

std::string DescribeUses(const std::vector<PositionUse>& vUses) {
    std::string s;
    for (const PositionUse& st : vUses) {
        if (!s.empty()) s += ", ";
        s += st.sSlot;
        if (!st.sDevice.empty()) s += " " + st.sDevice;
        // Uses without a device also have bWritten false, but print as the bare name.
        if (!st.sDevice.empty() && !st.bWritten) s += " (layout data, never written)";
    }
    return s.empty() ? "-" : s;
}

Json UsesJson(const std::vector<PositionUse>& vUses) {
    Json v = Json::array();
    for (const PositionUse& st : vUses) {
        Json o;
        o["slot"] = st.sSlot;
        o["partition"] = TextOrNull(st.sPart);
        o["device"] = TextOrNull(st.sDevice);
        o["written"] = st.bWritten;
        v.push_back(o);
    }
    return v;
}

}  // namespace pack
