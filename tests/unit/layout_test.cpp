/*
 * Checks the fixed partition tables: ten layout rows that map image slots to device files, and the
 * storage rows that describe partitions by name, offset, size, block size and flag. Selecting a
 * layout hands out the table's own row 0 and links it to storage row 0, so later changes through
 * that pointer reach the shared table. The other tests look rows up by id and compare chosen
 * fields, then try ids past the end.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "flash/update_layout.h"

TEST(Layout, SelectionYieldsL0LinkedToK0) {
    UPDATE_PART_LAYOUT_S* pstLayout = nullptr;
    ASSERT_EQ(UPDATE_InitPartLayout(&pstLayout), 0);
    ASSERT_NE(pstLayout, nullptr);
    // Compares addresses, not contents: a copy with equal fields would fail.
    EXPECT_EQ(pstLayout, UPDATE_FindPartLayout(0)->pstLayout);
    EXPECT_EQ(pstLayout->pstStorage, UPDATE_FindStorage(0)->pstStorage);
    EXPECT_EQ(pstLayout->ulFlashType, UPDATE_FLASH_NAND);
    EXPECT_EQ(pstLayout->ulImageMask, 0xffu);

    // The file index is independent of the device number. The first six slots happen to differ by
    // one, but the extra slot pairs index 9 with /dev/mtd7.
    struct {
        UPDATE_PART_SLOT_E eSlot;
        uint32_t ulIndex;
        const char* pszDevice;
    } const astExpect[] = {
        {UPDATE_SLOT_UBOOT, 0, "/dev/mtd1"},   {UPDATE_SLOT_LOGO, 1, "/dev/mtd2"},
        {UPDATE_SLOT_CONFIG, 2, "/dev/mtd3"},  {UPDATE_SLOT_KERNEL, 3, "/dev/mtd4"},
        {UPDATE_SLOT_PROGRAM, 4, "/dev/mtd5"}, {UPDATE_SLOT_ACTIVEX, 5, "/dev/mtd6"},
        {UPDATE_SLOT_EXTRA, 9, "/dev/mtd7"},
    };
    for (const auto& e : astExpect) {
        EXPECT_EQ(pstLayout->astSlot[e.eSlot].ulFileIndex, e.ulIndex) << e.pszDevice;
        ASSERT_NE(pstLayout->astSlot[e.eSlot].pszDevice, nullptr);
        EXPECT_STREQ(pstLayout->astSlot[e.eSlot].pszDevice, e.pszDevice);
    }
    // A null device marks an unused slot. Index 0 cannot do so, because the U-Boot slot uses it as
    // a real index.
    for (UPDATE_PART_SLOT_E eEmpty :
         {UPDATE_SLOT_DEVICE, UPDATE_SLOT_LOGO_EN, UPDATE_SLOT_LOGO_NON, UPDATE_SLOT_SLAVE_UBOOT,
          UPDATE_SLOT_SLAVE_KERNEL, UPDATE_SLOT_SLAVE_PROGRAM, UPDATE_SLOT_TVCONFIG}) {
        EXPECT_EQ(pstLayout->astSlot[eEmpty].pszDevice, nullptr);
        EXPECT_EQ(pstLayout->astSlot[eEmpty].ulFileIndex, 0u);
    }

    // Selecting again repeats the same links.
    UPDATE_PART_LAYOUT_S* pstAgain = nullptr;
    ASSERT_EQ(UPDATE_InitPartLayout(&pstAgain), 0);
    EXPECT_EQ(pstAgain, pstLayout);
}

TEST(Layout, K0HasNoSlavePartitions) {
    UPDATE_STORAGE_S* pstKind = nullptr;
    ASSERT_EQ(UPDATE_GetStorage(0, &pstKind), 0);
    // A partition that this kind lacks keeps its entry, with size 0 and an empty name, so the
    // indices of the others do not shift.
    for (uint32_t i :
         {UPDATE_STORAGE_UBOOT_SLAVE, UPDATE_STORAGE_KERNEL_SLAVE, UPDATE_STORAGE_PROGRAM_SLAVE}) {
        EXPECT_EQ(pstKind->astPart[i].ulSize, 0u);
        EXPECT_STREQ(pstKind->astPart[i].szName, "");
    }
    EXPECT_STREQ(pstKind->astPart[UPDATE_STORAGE_KERNEL].szName, "kernel");
    // The kernel starts at block 80 (0xA00000 / 0x20000) and spans 64 blocks, so offset and size
    // both fall on block boundaries.
    EXPECT_EQ(pstKind->astPart[UPDATE_STORAGE_KERNEL].ulOffset, 0xA00000u);
    EXPECT_EQ(pstKind->astPart[UPDATE_STORAGE_KERNEL].ulSize, 0x800000u);
    EXPECT_EQ(pstKind->astPart[UPDATE_STORAGE_KERNEL].ulBlockSize, 0x20000u);
    EXPECT_EQ(pstKind->astPart[UPDATE_STORAGE_KERNEL].ulFlag, 1u);
    EXPECT_EQ(pstKind->astPart[12].ulFlag, 0u) << "boot logo entries carry flag 0";
    EXPECT_STREQ(pstKind->astPart[14].szName, "bootlogo_non.gz");
}

TEST(Layout, KindSpecificNamesBlockSizesAndFlags) {
    UPDATE_STORAGE_S* pstK3 = nullptr;
    UPDATE_STORAGE_S* pstK5 = nullptr;
    ASSERT_EQ(UPDATE_GetStorage(3, &pstK3), 0);
    ASSERT_EQ(UPDATE_GetStorage(5, &pstK5), 0);
    EXPECT_EQ(pstK3->astPart[0].ulBlockSize, 0x10000u);
    EXPECT_EQ(pstK3->astPart[12].ulFlag, 1u) << "kind 3 keeps its logos flagged";
    // The same entry has size 0 in kind 0, so whether a slave copy exists must be read from the
    // row.
    EXPECT_EQ(pstK3->astPart[UPDATE_STORAGE_PROGRAM_SLAVE].ulSize, 0x600000u);
    EXPECT_STREQ(pstK5->astPart[0].szName, "ssd_or_emmc");
    EXPECT_STREQ(pstK5->astPart[1].szName, "boot");
    EXPECT_STREQ(pstK5->astPart[3].szName, "cfg");
    EXPECT_EQ(pstK5->astPart[UPDATE_STORAGE_CUSTOM].ulFlag, 0u);
    // An offset of 2 GiB does not fit a signed 32-bit value, so it has to be handled as unsigned.
    EXPECT_EQ(pstK5->astPart[UPDATE_STORAGE_PROGRAM].ulOffset, 0x80000000u);
}

TEST(Layout, OtherRowsAsTabled) {
    // The masks are not all unbroken runs of bits: 0x107f is bits 0 to 6 plus bit 12, and 0xdf
    // leaves out bit 5. Type 2 is NAND, as the first test shows for row 0.
    struct {
        uint32_t ulId, ulFlag, ulType, ulMask;
    } const astRows[] = {
        {0, 1, 2, 0xff},   {1, 1, 2, 0x1f},  {2, 1, 2, 0x1f},  {3, 0, 1, 0x7ff}, {4, 1, 1, 0xff},
        {5, 1, 1, 0x107f}, {6, 1, 2, 0x8ff}, {7, 1, 2, 0x7ff}, {8, 1, 2, 0xff},  {9, 1, 2, 0xdf},
    };
    for (const auto& r : astRows) {
        UPDATE_LAYOUT_ENTRY_S* pstRow = UPDATE_FindPartLayout(r.ulId);
        ASSERT_NE(pstRow, nullptr);
        EXPECT_EQ(pstRow->pstLayout->ulFlag, r.ulFlag) << r.ulId;
        EXPECT_EQ(pstRow->pstLayout->ulFlashType, r.ulType) << r.ulId;
        EXPECT_EQ(pstRow->pstLayout->ulImageMask, r.ulMask) << r.ulId;
    }
    // Spot checks on slots that row 0 leaves empty or fills differently: its ActiveX slot is
    // /dev/mtd6, but row 4 has /dev/mtd7.
    const UPDATE_PART_LAYOUT_S* pstL5 = UPDATE_FindPartLayout(5)->pstLayout;
    EXPECT_STREQ(pstL5->astSlot[UPDATE_SLOT_DEVICE].pszDevice, "/dev/parttable");
    EXPECT_EQ(pstL5->astSlot[UPDATE_SLOT_LOGO].ulFileIndex, 10u);
    EXPECT_EQ(pstL5->astSlot[UPDATE_SLOT_SLAVE_KERNEL].ulFileIndex, 14u);
    const UPDATE_PART_LAYOUT_S* pstL6 = UPDATE_FindPartLayout(6)->pstLayout;
    EXPECT_STREQ(pstL6->astSlot[UPDATE_SLOT_TVCONFIG].pszDevice, "/dev/mtd9");
    EXPECT_STREQ(UPDATE_FindPartLayout(4)->pstLayout->astSlot[UPDATE_SLOT_ACTIVEX].pszDevice,
                 "/dev/mtd7");
}

TEST(Layout, LookupsOutOfRangeFindNothing) {
    // Valid ids are 0 to 9, so 10 is the first one past the end.
    for (uint32_t ulId : {10u, 11u, 0xffffffffu}) {
        EXPECT_EQ(UPDATE_FindPartLayout(ulId), nullptr);
        EXPECT_EQ(UPDATE_FindStorage(ulId), nullptr);
        // Starts as a non-null address that is never dereferenced, so finding null afterwards
        // proves that the failing call cleared the output.
        UPDATE_STORAGE_S* pstKind = reinterpret_cast<UPDATE_STORAGE_S*>(0x1);
        EXPECT_EQ(UPDATE_GetStorage(ulId, &pstKind), -1);
        EXPECT_EQ(pstKind, nullptr);
    }
    // The last row's id equals its index.
    EXPECT_EQ(UPDATE_GetStorageTable()[9].ulId, 9u);
}
