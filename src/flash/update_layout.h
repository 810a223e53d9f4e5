// Storage kinds and partition layouts: which device node receives which
// image, where its package entry lies, and what flash is fitted. Two static
// tables; one layout (id 0) and one storage kind (id 0) are selected at start.
#pragma once

#include <stdint.h>

constexpr uint32_t UPDATE_FLASH_NOR = 1;
constexpr uint32_t UPDATE_FLASH_NAND = 2;

struct UPDATE_PART_SLOT_S {
    uint32_t ulFileIndex;   // position of the image's entry in the package table
    const char* pszDevice;  // device node, null when the layout has no such partition
};

enum UPDATE_PART_SLOT_E : uint32_t {
    UPDATE_SLOT_DEVICE = 0,
    UPDATE_SLOT_UBOOT,
    UPDATE_SLOT_LOGO,
    UPDATE_SLOT_CONFIG,
    UPDATE_SLOT_KERNEL,
    UPDATE_SLOT_PROGRAM,
    UPDATE_SLOT_ACTIVEX,
    UPDATE_SLOT_EXTRA,
    UPDATE_SLOT_LOGO_EN,
    UPDATE_SLOT_LOGO_NON,
    UPDATE_SLOT_SLAVE_UBOOT,
    UPDATE_SLOT_SLAVE_KERNEL,
    UPDATE_SLOT_SLAVE_PROGRAM,
    UPDATE_SLOT_TVCONFIG,
    UPDATE_SLOT_NUM
};

struct UPDATE_STORAGE_PART_S {
    char szName[16];
    uint32_t ulOffset;
    uint32_t ulSize;
    uint32_t ulBlockSize;
    uint32_t ulFlag;
};
static_assert(sizeof(UPDATE_STORAGE_PART_S) == 32, "storage part is 32 bytes");

constexpr uint32_t UPDATE_STORAGE_PART_NUM = 20;

// Entry indices of a storage kind.
enum UPDATE_STORAGE_ENTRY_E : uint32_t {
    UPDATE_STORAGE_CHIP = 0,
    UPDATE_STORAGE_UBOOT = 1,
    UPDATE_STORAGE_ENV = 2,
    UPDATE_STORAGE_CONFIG = 3,
    UPDATE_STORAGE_KERNEL = 4,
    UPDATE_STORAGE_PROGRAM = 5,
    UPDATE_STORAGE_ACTIVEX = 6,
    UPDATE_STORAGE_BACKENV = 7,
    UPDATE_STORAGE_CUSTOM = 8,
    UPDATE_STORAGE_UBOOT_SLAVE = 9,
    UPDATE_STORAGE_KERNEL_SLAVE = 10,
    UPDATE_STORAGE_PROGRAM_SLAVE = 11,
    UPDATE_STORAGE_TVCONFIG = 16,
};

struct UPDATE_STORAGE_S {
    UPDATE_STORAGE_PART_S astPart[UPDATE_STORAGE_PART_NUM];
};
static_assert(sizeof(UPDATE_STORAGE_S) == 640, "storage kind is 640 bytes");

struct UPDATE_PART_LAYOUT_S {
    uint32_t ulFlag;       // carried, read by nothing
    uint32_t ulFlashType;  // UPDATE_FLASH_NOR or UPDATE_FLASH_NAND
    uint32_t ulImageMask;  // image types this layout may update
    UPDATE_PART_SLOT_S astSlot[UPDATE_SLOT_NUM];
    UPDATE_STORAGE_S* pstStorage;  // set by UPDATE_InitPartLayout
};

struct UPDATE_LAYOUT_ENTRY_S {
    uint32_t ulId;
    UPDATE_PART_LAYOUT_S* pstLayout;
};

struct UPDATE_STORAGE_ENTRY_S {
    uint32_t ulId;
    UPDATE_STORAGE_S* pstStorage;
};

constexpr uint32_t UPDATE_LAYOUT_TABLE_NUM = 10;

// The current layout; null until UPDATE_InitPartLayout succeeds.
extern UPDATE_PART_LAYOUT_S* g_pstPartLayout;

// The storage entry that describes the same partition as a slot, or -1 for
// a slot without one (device, logos, extra).
int UPDATE_SlotStorageEntry(UPDATE_PART_SLOT_E enSlot);

[[nodiscard]] int UPDATE_InitPartLayout(UPDATE_PART_LAYOUT_S** ppstLayout);
UPDATE_LAYOUT_ENTRY_S* UPDATE_FindPartLayout(uint32_t ulId);
UPDATE_STORAGE_ENTRY_S* UPDATE_FindStorage(uint32_t ulId);
int UPDATE_GetStorage(uint32_t ulId, UPDATE_STORAGE_S** ppstStorage);
UPDATE_STORAGE_ENTRY_S* UPDATE_GetStorageTable();
UPDATE_LAYOUT_ENTRY_S* UPDATE_GetLayoutTable();
