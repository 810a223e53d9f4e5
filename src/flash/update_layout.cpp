/*
 * Holds the fixed description of flash: ten storage kinds, giving each partition's name, offset,
 * size, block size and flag, and ten layouts, mapping each image slot to a package index and a
 * device node. The storage kinds are built by constexpr helpers from rows of ranges, and two id
 * tables point into the arrays. Lookups hand out pointers into these writable static objects, so
 * callers free nothing and a change made through one pointer is seen by every other holder. A
 * layout has no storage kind until UPDATE_InitPartLayout attaches one, so that call has to come
 * before anything follows pstStorage.
 */
#include "flash/update_layout.h"

#include <stddef.h>

#include <array>

// Starts out null, and no function here assigns it by name: it gets its value when its address is
// passed to UPDATE_InitPartLayout as the out parameter, or when the caller stores the result
// itself.
UPDATE_PART_LAYOUT_S* g_pstPartLayout = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Storage kinds. Names are the same in every kind but kind 5 (a disk); block
// sizes are per kind; the boot logos carry flag 0 except in kind 3, and
// "custom" carries flag 0 in kind 5.

struct PartRange {
    // Offsets are absolute, not relative to the "chip" entry. In kind 6 the chip entry starts at
    // 0x1C0000 and so does uboot, so adding the two would point at the wrong place.
    uint32_t ulOffset;
    uint32_t ulSize;
    // Presence needs its own field because a size of zero does not mean absent: the first entry of
    // kind 5 is P(0x0, 0x0), which is present and still gets a name, a block size and a flag.
    bool bPresent;
};

// Marks the range as present whatever its numbers are; NONE is the counterpart that keeps a
// column's place in a row when the kind lacks that partition.
constexpr PartRange P(uint32_t ulOffset, uint32_t ulSize) {
    return {ulOffset, ulSize, true};
}
constexpr PartRange NONE{0, 0, false};

// The hardware tables of this file keep their columns by hand: the formatter
// is off around each of them.
// clang-format off
constexpr std::array<const char*, UPDATE_STORAGE_PART_NUM> kPartNames = {
    "chip",         "uboot",          "env",            "config",          "kernel",
    "program",      "ActiveX",        "backenv",        "custom",          "uboot_slave",
    "kernel_slave", "program_slave",  "bootlogo_zh.gz", "bootlogo_en.gz",  "bootlogo_non.gz",
    "fenv",         "tvconfig",       "erasecnt",       "panic",           "ubootbak",
};
// clang-format on

constexpr void SetName(char (&szName)[16], const char* pszSrc) {
    // Copies at most 15 characters, so the 16-byte field always ends in a NUL; a longer name would
    // be cut without notice. "bootlogo_non.gz" is exactly 15 characters and just fits.
    size_t i = 0;
    for (; pszSrc[i] != '\0' && i < sizeof(szName) - 1; ++i) szName[i] = pszSrc[i];
    // Filling the whole tail, not just one byte, leaves no stale characters behind the name.
    for (; i < sizeof(szName); ++i) szName[i] = '\0';
}

// Turns one row of ranges into a full storage kind. A partition's position in the row is its
// identity: it selects the name in kPartNames and must agree with UPDATE_STORAGE_ENTRY_E, so
// inserting a column means changing the names, the enum and all ten rows together.
constexpr UPDATE_STORAGE_S MakeKind(uint32_t ulKind,
                                    const std::array<PartRange, UPDATE_STORAGE_PART_NUM>& ranges) {
    UPDATE_STORAGE_S stKind{};
    // Kinds 2, 3 and 4 use 64 KiB blocks (0x10000), the others 128 KiB (0x20000), kind 5 included.
    // A new kind falls into the 128 KiB group unless it is added to this test.
    const uint32_t ulBlock = (ulKind == 2 || ulKind == 3 || ulKind == 4) ? 0x10000 : 0x20000;
    for (uint32_t i = 0; i < UPDATE_STORAGE_PART_NUM; ++i) {
        UPDATE_STORAGE_PART_S& stPart = stKind.astPart[i];
        // Absent entries keep the zeros of the value-initialised stKind, so they can be told by
        // their empty name; size zero alone would also match the first entry of kind 5.
        if (!ranges[i].bPresent) continue;  // absent: all fields zero
        const char* pszName = kPartNames[i];
        // The disk kind renames three entries but keeps their indices, so code that looks up by
        // index works for every kind, while a search for "config" finds nothing in kind 5, where
        // entry 3 is "cfg".
        if (ulKind == 5 && i == 0) pszName = "ssd_or_emmc";
        if (ulKind == 5 && i == 1) pszName = "boot";
        if (ulKind == 5 && i == 3) pszName = "cfg";
        SetName(stPart.szName, pszName);
        stPart.ulOffset = ranges[i].ulOffset;
        stPart.ulSize = ranges[i].ulSize;
        stPart.ulBlockSize = ulBlock;
        // Indices 12 to 14 are the three boot logos. They need not have space of their own: in
        // kind 2 they fill 0x41000 to 0x50000, inside env, which spans 0x40000 to 0x50000, and
        // each is 0x5000 long, less than one 0x10000 block.
        bool bLogo = i >= 12 && i <= 14;
        // Worked cases: entry 12 gets flag 0 in kind 2 but 1 in kind 3; entry 8 gets flag 0 in
        // kind 5 but 1 in kind 2; entry 4 gets 1 in every kind that has it.
        stPart.ulFlag = ((bLogo && ulKind != 3) || (ulKind == 5 && i == 8)) ? 0 : 1;
    }
    return stKind;
}

// Columns: chip, uboot, env, config, kernel, program, ActiveX, backenv, custom,
// uboot_slave, kernel_slave, program_slave, bootlogo_zh, bootlogo_en,
// bootlogo_non, fenv, tvconfig, erasecnt, panic, ubootbak.
// clang-format off
UPDATE_STORAGE_S s_astStorage[UPDATE_LAYOUT_TABLE_NUM] = {
    MakeKind(0, {P(0x0, 0x8000000), P(0x0, 0xC0000), P(0xC0000, 0x80000), P(0x200000, 0x800000),
                 P(0xA00000, 0x800000), P(0x1200000, 0x6880000), P(0x7B00000, 0x500000),
                 P(0x7AA0000, 0x20000), P(0x7AC0000, 0x40000), NONE, NONE, NONE,
                 P(0x1C0000, 0x40000), P(0x180000, 0x40000), P(0x140000, 0x40000), NONE, NONE,
                 P(0x7A80000, 0x20000), NONE, NONE}),
    MakeKind(1, {P(0x0, 0x8000000), P(0x0, 0xC0000), P(0xC0000, 0x80000), P(0x200000, 0xA00000),
                 P(0xC00000, 0x800000), P(0x1400000, 0x5F80000), P(0x7400000, 0xC00000),
                 P(0x73A0000, 0x20000), P(0x73C0000, 0x40000), NONE, NONE, NONE,
                 P(0x1C0000, 0x40000), P(0x180000, 0x40000), P(0x140000, 0x40000), NONE, NONE,
                 P(0x7380000, 0x20000), NONE, NONE}),
    MakeKind(2, {P(0x0, 0x1000000), P(0x0, 0x40000), P(0x40000, 0x10000), P(0x50000, 0x60000),
                 P(0xB0000, 0x1B0000), P(0x260000, 0xC80000), P(0xF00000, 0x100000),
                 P(0xEE0000, 0x10000), P(0xEF0000, 0x10000), NONE, NONE, NONE,
                 P(0x41000, 0x5000), P(0x46000, 0x5000), P(0x4B000, 0x5000), NONE, NONE, NONE,
                 NONE, NONE}),
    MakeKind(3, {P(0x0, 0x2000000), P(0x0, 0x60000), P(0x60000, 0x10000), P(0xA0000, 0x1D0000),
                 P(0x270000, 0x300000), P(0x570000, 0xF50000), P(0x14E0000, 0x200000),
                 P(0x14C0000, 0x10000), P(0x14D0000, 0x10000), P(0x16E0000, 0x20000),
                 P(0x1700000, 0x300000), P(0x1A00000, 0x600000), P(0x70000, 0x10000),
                 P(0x80000, 0x10000), P(0x90000, 0x10000), NONE, NONE, NONE, NONE, NONE}),
    MakeKind(4, {P(0x0, 0x800000), P(0x0, 0x40000), P(0x40000, 0x10000), P(0x50000, 0x60000),
                 P(0xB0000, 0x150000), P(0x200000, 0x600000), NONE, NONE, NONE, NONE, NONE, NONE,
                 P(0x41000, 0x5000), P(0x46000, 0x5000), P(0x4B000, 0x5000), NONE, NONE, NONE,
                 NONE, NONE}),
    MakeKind(5, {P(0x0, 0x0), P(0x100000, 0x4000000), P(0x4100000, 0x100000),
                 P(0x1C300000, 0x40000000), P(0x4200000, 0x8000000), P(0x80000000, 0x40000000),
                 P(0x14300000, 0x8000000), P(0xC200000, 0x100000), P(0x5C600000, 0x100000), NONE,
                 P(0xC300000, 0x8000000), NONE, P(0x5C400000, 0x100000),
                 P(0x5C300000, 0x100000), P(0x5C500000, 0x100000), NONE, NONE, NONE, NONE,
                 NONE}),
    MakeKind(6, {P(0x1C0000, 0x7E40000), P(0x1C0000, 0x480000), P(0x840000, 0x80000),
                 P(0xA40000, 0x800000), P(0x1240000, 0x1200000), P(0x2440000, 0x4500000),
                 P(0x7400000, 0xC00000), P(0x6960000, 0x20000), P(0x7380000, 0x80000), NONE,
                 NONE, NONE, P(0x9C0000, 0x80000), P(0x940000, 0x80000), P(0x8C0000, 0x80000),
                 P(0x640000, 0x200000), P(0x6980000, 0xA00000), P(0x6940000, 0x20000), NONE,
                 NONE}),
    MakeKind(7, {P(0x0, 0x8000000), P(0x0, 0xC0000), P(0xC0000, 0x80000), P(0x2C0000, 0xA00000),
                 P(0xCC0000, 0x800000), P(0x14C0000, 0x55E0000), P(0x6AC0000, 0x800000),
                 P(0x72C0000, 0x80000), P(0x7340000, 0x100000), P(0x7440000, 0x80000),
                 P(0x74C0000, 0x300000), P(0x77C0000, 0x840000), P(0x140000, 0x80000),
                 P(0x1C0000, 0x80000), P(0x240000, 0x80000), NONE, NONE, P(0x6AA0000, 0x20000),
                 NONE, NONE}),
    MakeKind(8, {P(0x0, 0x8000000), P(0x0, 0xC0000), P(0x140000, 0x80000), P(0x340000, 0xA00000),
                 P(0xD40000, 0x800000), P(0x1EC0000, 0x6140000), P(0x1540000, 0x7E0000),
                 P(0x1D40000, 0x80000), P(0x1DC0000, 0x100000), NONE, NONE, NONE,
                 P(0x1C0000, 0x80000), P(0x240000, 0x80000), P(0x2C0000, 0x80000),
                 P(0xC0000, 0x80000), NONE, P(0x1D20000, 0x20000), NONE, NONE}),
    MakeKind(9, {P(0x2C0000, 0x7D40000), P(0x2C0000, 0xC0000), P(0x4C0000, 0x80000),
                 P(0x6C0000, 0x1000000), P(0x16C0000, 0x800000), P(0x2180000, 0x5E80000), NONE,
                 P(0x1EC0000, 0x80000), P(0x2080000, 0x100000), NONE, NONE, NONE,
                 P(0x640000, 0x80000), P(0x5C0000, 0x80000), P(0x540000, 0x80000),
                 P(0x440000, 0x80000), NONE, P(0x2040000, 0x40000), P(0x1F40000, 0x100000),
                 P(0x380000, 0xC0000)}),
};
// clang-format on

// ---------------------------------------------------------------------------
// Partition layouts. Slot order: device, uboot, logo, config, kernel,
// program, activex, extra, logo_en, logo_non, slave_uboot, slave_kernel,
// slave_program, tvconfig. An empty slot is {0, nullptr}.

constexpr UPDATE_PART_SLOT_S E{0, nullptr};

// clang-format off
UPDATE_PART_LAYOUT_S s_astLayout[UPDATE_LAYOUT_TABLE_NUM] = {
    // L0
    {1, UPDATE_FLASH_NAND, 0xff,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, E, E, E, E, E, E},
     nullptr},
    // L1
    {1, UPDATE_FLASH_NAND, 0x1f,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, E, {9, "/dev/mtd6"}, E, E, E, E, E, E},
     nullptr},
    // L2
    {1, UPDATE_FLASH_NAND, 0x1f,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, E, E, E, E, E, E},
     nullptr},
    // L3
    {0, UPDATE_FLASH_NOR, 0x7ff,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, {5, "/dev/mtd6"}, {9, "/dev/mtd8"}, {1, "/dev/mtd2"}, {7, "/dev/mtd2"},
      {11, "/dev/mtd9"}, {12, "/dev/mtd10"}, {13, "/dev/mtd11"}, E},
     nullptr},
    // L4
    {1, UPDATE_FLASH_NOR, 0xff,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, {5, "/dev/mtd7"}, {9, "/dev/mtd8"}, {1, "/dev/mtd2"}, {7, "/dev/mtd2"},
      E, E, E, E},
     nullptr},
    // L5
    {1, UPDATE_FLASH_NOR, 0x107f,
     {{0, "/dev/parttable"}, {1, "/dev/sda1"}, {10, "/dev/bootlogo_zh"}, {2, "/dev/sda7"},
      {3, "/dev/sda3"}, {4, "/dev/sda8"}, {5, "/dev/sda6"}, E, {6, "/dev/bootlogo_en"},
      {7, "/dev/bootlogo_non"}, E, {14, "/dev/sda5"}, E, E},
     nullptr},
    // L6
    {1, UPDATE_FLASH_NAND, 0x8ff,
     {E, {0, "/dev/mtd1"}, E, {2, "/dev/mtd3"}, {3, "/dev/mtd4"}, {4, "/dev/mtd5"},
      {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, E, E, E, E, E, {14, "/dev/mtd9"}},
     nullptr},
    // L7
    {1, UPDATE_FLASH_NAND, 0x7ff,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, {5, "/dev/mtd6"}, {9, "/dev/mtd8"}, {1, "/dev/mtd2"}, {7, "/dev/mtd2"},
      {11, "/dev/mtd9"}, {12, "/dev/mtd10"}, {13, "/dev/mtd11"}, E},
     nullptr},
    // L8
    {1, UPDATE_FLASH_NAND, 0xff,
     {E, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
      {4, "/dev/mtd5"}, {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, E, E, E, E, E, E},
     nullptr},
    // L9
    {1, UPDATE_FLASH_NAND, 0xdf,
     {E, {0, "/dev/mtd1"}, E, {2, "/dev/mtd3"}, {3, "/dev/mtd4"}, {4, "/dev/mtd5"}, E,
      {9, "/dev/mtd7"}, E, E, E, E, E, E},
     nullptr},
};

// Lookups compare ulId and not the row position, although the two agree at present. Rows hold
// pointers, so s_astLayout must stay in place and each id must be unique, or the later row could
// not be found.
UPDATE_LAYOUT_ENTRY_S s_astLayoutTable[UPDATE_LAYOUT_TABLE_NUM] = {
    {0, &s_astLayout[0]}, {1, &s_astLayout[1]}, {2, &s_astLayout[2]}, {3, &s_astLayout[3]},
    {4, &s_astLayout[4]}, {5, &s_astLayout[5]}, {6, &s_astLayout[6]}, {7, &s_astLayout[7]},
    {8, &s_astLayout[8]}, {9, &s_astLayout[9]},
};

// Nothing here ties a storage row to the layout row with the same id; the pairing exists only
// where UPDATE_InitPartLayout asks for both.
UPDATE_STORAGE_ENTRY_S s_astStorageTable[UPDATE_LAYOUT_TABLE_NUM] = {
    {0, &s_astStorage[0]}, {1, &s_astStorage[1]}, {2, &s_astStorage[2]}, {3, &s_astStorage[3]},
    {4, &s_astStorage[4]}, {5, &s_astStorage[5]}, {6, &s_astStorage[6]}, {7, &s_astStorage[7]},
    {8, &s_astStorage[8]}, {9, &s_astStorage[9]},
};
// clang-format on

}  // namespace

// Returns the table row itself, not a copy, or null for an id that no row carries, such as 10. The
// layout it leads to may still have a null pstStorage.
UPDATE_LAYOUT_ENTRY_S* UPDATE_FindPartLayout(uint32_t ulId) {
    for (UPDATE_LAYOUT_ENTRY_S& stRow : s_astLayoutTable) {
        if (stRow.ulId == ulId) return &stRow;
    }
    return nullptr;
}

// Scans like UPDATE_FindPartLayout but over the storage rows; null means the id is unknown.
UPDATE_STORAGE_ENTRY_S* UPDATE_FindStorage(uint32_t ulId) {
    for (UPDATE_STORAGE_ENTRY_S& stRow : s_astStorageTable) {
        if (stRow.ulId == ulId) return &stRow;
    }
    return nullptr;
}

// Unwraps the row that UPDATE_FindStorage finds. The out parameter is written on both paths, so it
// must not be null, and after a failure the caller holds null instead of an old pointer.
int UPDATE_GetStorage(uint32_t ulId, UPDATE_STORAGE_S** ppstStorage) {
    UPDATE_STORAGE_ENTRY_S* pstRow = UPDATE_FindStorage(ulId);
    if (!pstRow) {
        *ppstStorage = nullptr;
        return -1;
    }
    *ppstStorage = pstRow->pstStorage;
    return 0;
}

// An explicit map is needed because slot and entry numbers drift apart: kernel is 4 in both, but
// the slave uboot is slot 10 and entry 9, and tvconfig is slot 13 and entry 16. A valid index does
// not promise the partition exists: entry 9 is all zeros in kind 0, so callers have to check the
// size too.
int UPDATE_SlotStorageEntry(UPDATE_PART_SLOT_E enSlot) {
    switch (enSlot) {
        case UPDATE_SLOT_UBOOT:
            return UPDATE_STORAGE_UBOOT;
        case UPDATE_SLOT_CONFIG:
            return UPDATE_STORAGE_CONFIG;
        case UPDATE_SLOT_KERNEL:
            return UPDATE_STORAGE_KERNEL;
        case UPDATE_SLOT_PROGRAM:
            return UPDATE_STORAGE_PROGRAM;
        case UPDATE_SLOT_ACTIVEX:
            return UPDATE_STORAGE_ACTIVEX;
        case UPDATE_SLOT_SLAVE_UBOOT:
            return UPDATE_STORAGE_UBOOT_SLAVE;
        case UPDATE_SLOT_SLAVE_KERNEL:
            return UPDATE_STORAGE_KERNEL_SLAVE;
        case UPDATE_SLOT_SLAVE_PROGRAM:
            return UPDATE_STORAGE_PROGRAM_SLAVE;
        case UPDATE_SLOT_TVCONFIG:
            return UPDATE_STORAGE_TVCONFIG;
        default:
            // Must be tested before it is used as an index into astPart, which it would underrun.
            return -1;
    }
}

// The table has no end marker; walk exactly UPDATE_LAYOUT_TABLE_NUM rows. The same holds for
// UPDATE_GetLayoutTable.
UPDATE_STORAGE_ENTRY_S* UPDATE_GetStorageTable() {
    return s_astStorageTable;
}

UPDATE_LAYOUT_ENTRY_S* UPDATE_GetLayoutTable() {
    return s_astLayoutTable;
}

// Joins layout 0, a NAND layout, to storage kind 0 with its 0x8000000-byte chip. Choosing another
// board means changing both ids together, or device nodes and offsets would describe different
// flash. On failure *ppstLayout is left as it was.
int UPDATE_InitPartLayout(UPDATE_PART_LAYOUT_S** ppstLayout) {
    UPDATE_LAYOUT_ENTRY_S* pstLayoutRow = UPDATE_FindPartLayout(0);
    if (!pstLayoutRow) return -1;
    UPDATE_STORAGE_S* pstStorage = nullptr;
    if (UPDATE_GetStorage(0, &pstStorage) != 0) return -1;
    // Attached before the layout is handed out, so a caller that gets a layout from here can
    // follow pstStorage at once. Only layout 0 is filled in; the other nine keep the null from
    // their initialisers.
    pstLayoutRow->pstLayout->pstStorage = pstStorage;
    *ppstLayout = pstLayoutRow->pstLayout;
    return 0;
}
