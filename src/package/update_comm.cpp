#define UPDATE_MODULE "update_comm"

#include "package/update_comm.h"

uint32_t UPDATE_PlanPasses(uint32_t ulUpdateType, uint32_t ulImageMask,
                           UPDATE_PASS_S (&astPass)[UPDATE_PASS_MAX]) {
    uint32_t ulMask = ulUpdateType & ~UPDATE_ImageBit(UPDATE_IMAGE_UPDATE);
    uint32_t ulNum = 0;
    // The combined pass: the mask holds exactly those of the "all" types
    // that the layout supports.
    if (((ulImageMask ^ ulMask) & UPDATE_MASK_ALL) == 0) {
        ulMask &= ~UPDATE_MASK_ALL;
        astPass[ulNum++] = UPDATE_PASS_S{UPDATE_MASK_ALL, UPDATE_ALL_PASS_NAME};
    }
    for (uint32_t ulImage = 0; ulImage < UPDATE_IMAGE_NUM; ++ulImage) {
        if ((ulMask & UPDATE_ImageBit(ulImage)) == 0) continue;
        astPass[ulNum++] = UPDATE_PASS_S{UPDATE_ImageBit(ulImage), g_apszImageName[ulImage]};
    }
    return ulNum;
}

uint32_t UPDATE_CompletePassMask(uint32_t ulType, uint32_t ulImageMask, uint32_t ulUpdateType) {
    if (ulType == UPDATE_MASK_ALL) ulType = ulImageMask & UPDATE_MASK_ALL;
    if (ulUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UPDATE)) {
        ulType |= UPDATE_ImageBit(UPDATE_IMAGE_UPDATE);
    }
    return ulType;
}
