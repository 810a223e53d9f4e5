// flash_eraseall: erase every good block of an MTD character device.
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "flash/flash_applets.h"
#include "flash/flash_io.h"
#include "platform/owners.h"

namespace {

void FLASH_EraseProgress(uint32_t ulEraseSize, uint64_t ullStart, uint32_t ulSize) {
    // A device of size 0 has nothing to erase; it shows 0% rather than divide by 0.
    uint64_t ullPercent = ulSize != 0 ? ullStart * 100 / ulSize : 0;
    printf("\rErasing %u Kibyte @ %x - %2u%% complete.", ulEraseSize / 1024,
           static_cast<unsigned int>(ullStart), static_cast<unsigned int>(ullPercent));
    fflush(nullptr);
}

}  // namespace

int FLASH_EraseAllMain(int argc, char* argv[]) {
    // The device is the first argument; without it there is nothing to open.
    if (argc < 2) {
        FLASH_Error("no device given\n");
        return FLASH_EXIT_FAILURE;
    }
    const char* pszDevice = argv[1];
    UniqueFd fdDev(FLASH_Open(pszDevice, O_RDWR));
    if (!fdDev) return FLASH_EXIT_FAILURE;
    struct stat stDev = {};
    if (fstat(fdDev.get(), &stDev) != 0 || !S_ISCHR(stDev.st_mode)) {
        FLASH_Error("%s: not a char device\n", pszDevice);
        return FLASH_EXIT_FAILURE;
    }

    mtd_info_user stInfo = {};
    if (FLASH_Ioctl(fdDev.get(), MEMGETINFO, &stInfo) != 0) return FLASH_EXIT_FAILURE;
    bool bCheckBad = true;
    bool bIsNand = stInfo.type == MTD_NANDFLASH;

    // 64-bit position: stepping past a size near 4 GiB cannot wrap to 0.
    uint64_t ullStart = 0;
    for (; ullStart < stInfo.size; ullStart += stInfo.erasesize) {
        if (bCheckBad) {
            loff_t llOffset = static_cast<loff_t>(ullStart);
            int iBad = ioctl(fdDev.get(), MEMGETBADBLOCK, &llOffset);
            if (iBad > 0) {
                printf("update: \nSkipping bad block at 0x%08x\n",
                       static_cast<unsigned int>(ullStart));
                fflush(stdout);
                continue;
            }
            if (iBad < 0) {
                if (errno != EOPNOTSUPP) {
                    FLASH_Error("MEMGETBADBLOCK error (error %s)\n", strerror(errno));
                    return FLASH_EXIT_FAILURE;
                }
                // A NOR driver without bad-block support: every block is
                // good. NAND without it cannot be erased safely.
                bCheckBad = false;
                if (bIsNand) {
                    FLASH_Error("bad block check not available\n");
                    return FLASH_EXIT_FAILURE;
                }
            }
        }
        FLASH_EraseProgress(stInfo.erasesize, ullStart, stInfo.size);
        erase_info_user stErase = {static_cast<uint32_t>(ullStart), stInfo.erasesize};
        if (FLASH_Ioctl(fdDev.get(), MEMERASE, &stErase) != 0) return FLASH_EXIT_FAILURE;
    }
    FLASH_EraseProgress(stInfo.erasesize, ullStart, stInfo.size);
    putchar('\n');
    fflush(nullptr);
    return 0;
}
