// Image types of a package and the image masks built from them.
#pragma once

#include <stdint.h>

enum UPDATE_IMAGE_TYPE_E : uint32_t {
    UPDATE_IMAGE_UIMAGE = 0,
    UPDATE_IMAGE_PROGRAM = 1,
    UPDATE_IMAGE_UBOOT = 2,
    UPDATE_IMAGE_CONFIG = 3,
    UPDATE_IMAGE_BOOTLOG = 4,
    UPDATE_IMAGE_ACTIVEX = 5,
    UPDATE_IMAGE_UPDATE = 6,
    UPDATE_IMAGE_OEM = 7,
    UPDATE_IMAGE_SLAVE_UBOOT = 8,
    UPDATE_IMAGE_SLAVE_KERNEL = 9,
    UPDATE_IMAGE_SLAVE_PROGRAM = 10,
    UPDATE_IMAGE_TVCONFIG = 11,
};

constexpr uint32_t UPDATE_IMAGE_NUM = 12;

// The "all" set, installed in one combined pass: types 0, 1, 5 and 7.
constexpr uint32_t UPDATE_MASK_ALL = 0xa3;

constexpr uint32_t UPDATE_ImageBit(uint32_t ulType) {
    return 1u << ulType;
}

// 1 when an image mask covers the "all" set of a layout with ulImageMask:
// (ulImageMask XOR ulUpdateType) AND 0xa3 is 0. Pure.
constexpr int32_t UPDATE_CoversAllSet(uint32_t ulImageMask, uint32_t ulUpdateType) {
    return ((ulImageMask ^ ulUpdateType) & UPDATE_MASK_ALL) == 0 ? 1 : 0;
}

// Package sub-image names, indexed by image type.
extern const char* const g_apszImageName[UPDATE_IMAGE_NUM];
