// flashcp: erase the blocks a region of FILE will occupy on an MTD device,
// copy the region there at a flash offset, then read it back and compare.
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/flash_applets.h"
#include "flash/flash_io.h"
#include "platform/io.h"
#include "platform/owners.h"

namespace {

constexpr size_t FLASHCP_BUF_SIZE = 8192;

void FLASHCP_Usage(const char* pszName) {
    fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszName);
}

// "\rLabel: current/total (percent%) ": the percentage of the steps already
// begun, so a phase's last line shows the start of its last step.
void FLASHCP_Progress(const char* pszLabel, unsigned long ulCurrent, unsigned long ulTotal) {
    unsigned long ulPercent = ulCurrent * 100;
    if (ulTotal != 0) ulPercent /= ulTotal;
    printf("\r%s: %lu/%lu (%u%%) ", pszLabel, ulCurrent, ulTotal,
           static_cast<unsigned int>(ulPercent));
    fflush(nullptr);
}

void FLASHCP_EndProgress() {
    putchar('\n');
    fflush(nullptr);
}

int FLASHCP_Erase(int iDev, const char* pszDevice, unsigned long ulFlashOffset,
                  unsigned long ulLength, uint32_t ulEraseSize) {
    // Rounded up in 64 bits so that a length near the top of the range
    // cannot wrap to fewer blocks than the data needs.
    unsigned long ulBlocks = static_cast<unsigned long>(
        (static_cast<uint64_t>(ulEraseSize) + ulLength - 1) / ulEraseSize);
    for (unsigned long ulBlock = 1; ulBlock <= ulBlocks; ulBlock++) {
        FLASHCP_Progress("Erasing block", ulBlock, ulBlocks);
        uint64_t ullStart = ulFlashOffset + static_cast<uint64_t>(ulBlock - 1) * ulEraseSize;
        erase_info_user stErase = {static_cast<uint32_t>(ullStart), ulEraseSize};
        errno = 0;
        int iRet = -1;
        if (ullStart % ulEraseSize != 0) {
            // A start inside a block is refused as the NAND drivers refuse it.
            // NOR drivers (spi-nor) take it and erase the whole block around
            // it, data before the region included.
            errno = EINVAL;
        } else if (ullStart <= UINT32_MAX) {
            iRet = ioctl(iDev, MEMERASE, &stErase);
        } else {
            // The request carries a 32-bit start: a start beyond that range
            // is refused like one beyond the device, never wrapped to block 0.
            errno = EINVAL;
        }
        if (iRet < 0) {
            FLASH_Error("erase error at 0x%llx on %s (error %s)\n",
                        static_cast<unsigned long long>(ullStart), pszDevice, strerror(errno));
            return -1;
        }
    }
    // An empty region begins no erase line and so ends none: the run prints
    // just the line ends of its two passes.
    if (ulBlocks > 0) FLASHCP_EndProgress();
    return 0;
}

// Pass 1 writes the region, pass 2 reads it back and compares.
int FLASHCP_Pass(int iPass, int iFile, int iDev, const char* pszDevice, unsigned long ulFileOffset,
                 unsigned long ulFlashOffset, unsigned long ulLength, unsigned char* pucData,
                 unsigned char* pucBack) {
    if (FLASH_Seek(iFile, ulFileOffset, SEEK_SET) != 0) return -1;
    if (FLASH_Seek(iDev, ulFlashOffset, SEEK_SET) != 0) return -1;
    unsigned long ulDone = 0;
    size_t ulChunk = FLASHCP_BUF_SIZE;
    while (ulDone < ulLength) {
        unsigned long ulRemain = ulLength - ulDone;
        if (ulRemain < FLASHCP_BUF_SIZE) ulChunk = ulRemain;
        FLASHCP_Progress(iPass == 1 ? "Writing kb" : "Verifying kb", ulDone / 1024,
                         ulLength / 1024);
        if (FLASH_ReadExact(iFile, pucData, ulChunk) != 0) return -1;
        if (iPass == 1) {
            errno = 0;
            ssize_t lWritten = PLATFORM_WriteAll(iDev, pucData, ulChunk);
            if (lWritten != static_cast<ssize_t>(ulChunk)) {
                FLASH_Error("write error at 0x%lx on %s, write returned %d (error %s)\n", ulDone,
                            pszDevice, static_cast<int>(lWritten), strerror(errno));
                return -1;
            }
        } else {
            if (FLASH_ReadExact(iDev, pucBack, ulChunk) != 0) return -1;
            if (memcmp(pucData, pucBack, ulChunk) != 0) {
                FLASH_Error("verification mismatch at 0x%lx\n", ulDone);
                return -1;
            }
        }
        ulDone += ulChunk;
    }
    FLASHCP_EndProgress();
    return 0;
}

}  // namespace

int FLASHCP_Main(int argc, char* argv[]) {
    UniqueMalloc<unsigned char> pucData = FLASH_Alloc(FLASHCP_BUF_SIZE);
    if (!pucData) return FLASH_EXIT_FAILURE;
    UniqueMalloc<unsigned char> pucBack = FLASH_Alloc(FLASHCP_BUF_SIZE);
    if (!pucBack) return FLASH_EXIT_FAILURE;

    unsigned long ulFileOffset = 0;
    unsigned long ulLength = 0;
    unsigned long ulFlashOffset = 0;
    optind = 1;
    for (;;) {
        int iOpt = getopt(argc, argv, ":hg:l:o:");
        if (iOpt == -1) break;
        switch (iOpt) {
            case 'g':
                ulFileOffset = strtoul(optarg, nullptr, 0);
                break;
            case 'l':
                ulLength = strtoul(optarg, nullptr, 0);
                break;
            case 'o':
                ulFlashOffset = strtoul(optarg, nullptr, 0);
                break;
            default:  // -h, an unknown letter, a missing value
                FLASHCP_Usage(argv[0]);
                return FLASH_EXIT_FAILURE;
        }
    }
    // Both operands are required; without them there is nothing to open.
    if (argc - optind < 2) {
        FLASHCP_Usage(argv[0]);
        return FLASH_EXIT_FAILURE;
    }
    const char* pszFile = argv[optind];
    const char* pszDevice = argv[optind + 1];

    UniqueFd fdFile(FLASH_Open(pszFile, O_RDONLY));
    if (!fdFile) return FLASH_EXIT_FAILURE;
    struct stat stFile = {};
    fstat(fdFile.get(), &stFile);  // cannot fail on an open descriptor
    UniqueFd fdDev(FLASH_Open(pszDevice, O_RDWR | O_SYNC));
    if (!fdDev) return FLASH_EXIT_FAILURE;

    mtd_info_user stInfo = {};
    if (ioctl(fdDev.get(), MEMGETINFO, &stInfo) < 0) {
        FLASH_Error("%s is not a MTD flash device\n", pszDevice);
        return FLASH_EXIT_FAILURE;
    }
    // The whole file, whatever the file offset.
    if (ulLength == 0) ulLength = FLASH_FileLength(stFile.st_size);

    if (FLASHCP_Erase(fdDev.get(), pszDevice, ulFlashOffset, ulLength, stInfo.erasesize) != 0) {
        return FLASH_EXIT_FAILURE;
    }
    for (int iPass = 1; iPass <= 2; iPass++) {
        if (FLASHCP_Pass(iPass, fdFile.get(), fdDev.get(), pszDevice, ulFileOffset, ulFlashOffset,
                         ulLength, pucData.get(), pucBack.get()) != 0) {
            return FLASH_EXIT_FAILURE;
        }
    }
    return 0;
}
