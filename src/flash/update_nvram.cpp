#define UPDATE_MODULE "update_nvram"

#include "flash/update_nvram.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "package/update_decide.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "platform/io.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

// Control request of the nvram driver that stores one name/value pair.
constexpr unsigned long HAL_NVRAM_SET = 0x40615;

// The nvram driver's own source line, part of its fixed failure message.
constexpr int NVRAM_OPEN_LINE = 54;

// Compares at most two characters of pszText from position ulPos with the
// two-character threshold, as strncmp does; a position past the end of the
// text reads as the end of the text.
int CompareAt(const char* pszText, size_t ulPos, const char* pszThreshold) {
    if (!pszText) pszText = "";
    size_t ulLen = strlen(pszText);
    const char* pszAt = ulPos <= ulLen ? pszText + ulPos : "";
    return strncmp(pszAt, pszThreshold, 2);
}

// The package is below version group 22 / 15.
bool ImageBelowThreshold(const char* pszImagePubVersion) {
    int iGroup = CompareAt(pszImagePubVersion, 3, "22");
    return iGroup < 0 || (iGroup == 0 && CompareAt(pszImagePubVersion, 6, "15") < 0);
}

bool SeekStart(int iFd) {
    if (lseek(iFd, 0, SEEK_SET) == 0) return true;
    UPDATE_LOG("Failed to opt file postion\n");
    return false;
}

// Reads up to ulSize bytes; a short read leaves the rest as it was.
// *pulRead receives the number of bytes read.
bool ReadBlock(int iFd, uint8_t* pucBuf, uint32_t ulSize, uint32_t* pulRead) {
    ssize_t lRead = PLATFORM_ReadAll(iFd, pucBuf, ulSize);
    if (lRead < 0) return false;
    *pulRead = static_cast<uint32_t>(lRead);
    return true;
}

// A copy as the boot loaders read it: its CRC holds over one of the two
// block sizes (within the ulRead bytes the device holds).
bool CopyIntact(const uint8_t* pucBuf, uint32_t ulRead) {
    for (uint32_t ulSize : {UPDATE_ENV_BLOCK_SMALL, UPDATE_ENV_BLOCK_LARGE}) {
        if (ulSize > ulRead) continue;
        uint32_t ulStored = 0;
        for (uint32_t i = 0; i < UPDATE_ENV_CRC_SIZE; ++i) {
            ulStored |= static_cast<uint32_t>(pucBuf[i]) << (8 * i);
        }
        if (ulStored ==
            UPDATE_Crc32(0, pucBuf + UPDATE_ENV_CRC_SIZE, ulSize - UPDATE_ENV_CRC_SIZE)) {
            return true;
        }
    }
    return false;
}

bool WriteBlock(int iFd, const uint8_t* pucBuf, uint32_t ulSize) {
    return PLATFORM_WriteAll(iFd, pucBuf, ulSize) == static_cast<ssize_t>(ulSize);
}

// Erases one copy, seals its buffer and writes it back. pszWhich is "" for
// the primary and "Bak" for the backup, as in the erase message.
bool RewriteCopy(int iFd, uint8_t* pucBuf, uint32_t ulBlockSize, FLASH_ERASE_INFO_S* pstErase,
                 const char* pszWhich) {
    pstErase->ulStart = 0;
    pstErase->ulLength = ulBlockSize;
    struct erase_info_user stReq;
    stReq.start = pstErase->ulStart;
    stReq.length = pstErase->ulLength;
    int iRet = ioctl(iFd, MEMERASE, &stReq);
    if (iRet < 0) {
        UPDATE_LOG("%sEnv Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", pszWhich,
                   static_cast<unsigned int>(pstErase->ulStart),
                   static_cast<unsigned int>(pstErase->ulLength), iRet);
        return false;
    }
    UPDATE_SealEnvBlock(pucBuf, ulBlockSize);
    if (!SeekStart(iFd)) return false;
    if (!WriteBlock(iFd, pucBuf, ulBlockSize)) {
        UPDATE_LOG("Failed to wirte bakenv");
        return false;
    }
    return true;
}

}  // namespace

int SetEnvToFlash(UPDATE_NVRAM_ITEM_S* pstItem) {
    UniqueFd fd(open("/dev/hal_nvram", O_RDWR));
    if (!fd) {
        printf("open %s failed in %s at line %d\n", "/dev/hal_nvram", "SetEnvToFlash",
               NVRAM_OPEN_LINE);
        fflush(stdout);
        return -1;
    }
    if (ioctl(fd.get(), HAL_NVRAM_SET, pstItem) < 0) {
        printf("Failed to set nvram value(%s) of %s, errno(%s)\n", pstItem->szValue,
               pstItem->szName, strerror(errno));
        fflush(stdout);
        return -1;
    }
    return 0;
}

UPDATE_ENV_NEED_E UPDATE_EnvRule(const char* pszInnerVersion, const char* pszBoardType,
                                 const char* pszImagePubVersion, const char* pszUbootRev) {
    const char* pszInner = pszInnerVersion ? pszInnerVersion : "";
    if (strncmp(pszInner, "GRCDV412R205B17", 15) != 0 &&
        strncmp(pszInner, "ERCDV412R102B06", 15) != 0) {
        return UPDATE_ENV_NO_NEED;
    }
    const char* pszBoard = pszBoardType ? pszBoardType : "";
    if (strcmp(pszBoard, "RCD-K310-Q24@32-A") == 0 || strcmp(pszBoard, "RCD-K310-Q24@64-A") == 0) {
        return UPDATE_ENV_NO_NEED;
    }
    if (ImageBelowThreshold(pszImagePubVersion)) return UPDATE_ENV_IMAGE_NEED;
    if (CompareAt(pszUbootRev, 2, "58") < 0) return UPDATE_ENV_LOCAL_NEED;
    return UPDATE_ENV_NO_NEED;
}

uint32_t UPDATE_EnvBlockSize(const char* pszImagePubVersion) {
    return ImageBelowThreshold(pszImagePubVersion) ? UPDATE_ENV_BLOCK_LARGE
                                                   : UPDATE_ENV_BLOCK_SMALL;
}

void UPDATE_SealEnvBlock(uint8_t* pucBlock, uint32_t ulBlockSize) {
    if (ulBlockSize < UPDATE_ENV_CRC_SIZE) return;
    uint32_t ulCrc =
        UPDATE_Crc32(0, pucBlock + UPDATE_ENV_CRC_SIZE, ulBlockSize - UPDATE_ENV_CRC_SIZE);
    for (uint32_t i = 0; i < UPDATE_ENV_CRC_SIZE; ++i) {
        pucBlock[i] = static_cast<uint8_t>(ulCrc >> (8 * i));
    }
}

void UPDATE_LogEnvNeed(UPDATE_ENV_NEED_E enNeed) {
    switch (enNeed) {
        case UPDATE_ENV_IMAGE_NEED:
            UPDATE_LOG("Image need to update env\n");
            break;
        case UPDATE_ENV_LOCAL_NEED:
            UPDATE_LOG("Local need to update env\n");
            break;
        case UPDATE_ENV_NO_NEED:
            break;
    }
}

UPDATE_ENV_NEED_E UPDATE_ReadEnvNeed(const UPDATE_DECIDED_S& stDecided) {
    char szUbootRev[128] = {0};
    char szBoardType[128] = "Unknown";
    (void)UPDATE_GetUbootRev(szUbootRev);
    (void)UPDATE_GetBoardType(szBoardType);
    return UPDATE_EnvRule(stDecided.szInnerVersion, szBoardType, stDecided.szImagePubVersion,
                          szUbootRev);
}

int UPDATE_NeedUpdateEnv(const UPDATE_DECIDED_S& stDecided) {
    const UPDATE_ENV_NEED_E enNeed = UPDATE_ReadEnvNeed(stDecided);
    UPDATE_LogEnvNeed(enNeed);
    return enNeed == UPDATE_ENV_NO_NEED ? 0 : 1;
}

int UPDATE_UpdateEnvCrcOn(const char* pszPrimary, const char* pszBackup, uint32_t ulBlockSize) {
    if (ulBlockSize > UPDATE_ENV_BLOCK_LARGE) return -1;

    UniqueMalloc<uint8_t> pucEnv(static_cast<uint8_t*>(malloc(UPDATE_ENV_BLOCK_LARGE)));
    if (!pucEnv) {
        UPDATE_LOG("malloc environment failed.\n");
        return -1;
    }
    UniqueMalloc<uint8_t> pucEnvBak(static_cast<uint8_t*>(malloc(UPDATE_ENV_BLOCK_LARGE)));
    if (!pucEnvBak) {
        UPDATE_LOG("malloc environment_bak failed.\n");
        return -1;
    }
    UniqueMalloc<FLASH_ERASE_INFO_S> pstFhEraseInfo(
        static_cast<FLASH_ERASE_INFO_S*>(malloc(sizeof(FLASH_ERASE_INFO_S))));
    if (!pstFhEraseInfo) {
        UPDATE_LOG("malloc FLASH_ERASE_INFO_S failed.\n");
        return -1;
    }
    memset(pucEnv.get(), 0, UPDATE_ENV_BLOCK_LARGE);
    memset(pucEnvBak.get(), 0, UPDATE_ENV_BLOCK_LARGE);
    memset(pstFhEraseInfo.get(), 0, sizeof(FLASH_ERASE_INFO_S));

    UniqueFd fdEnv(open(pszPrimary, O_RDWR | O_SYNC));
    if (!fdEnv) {
        UPDATE_LOG("Failed to open %s\n", pszPrimary);
        return -1;
    }
    UniqueFd fdEnvBak(open(pszBackup, O_RDWR | O_SYNC));
    if (!fdEnvBak) {
        UPDATE_LOG("Failed to open %s\n", pszBackup);
        return -1;
    }

    // Both block sizes are read, to tell whether each copy is intact as it
    // stands; the rewrite covers ulBlockSize bytes.
    uint32_t ulEnvRead = 0;
    uint32_t ulEnvBakRead = 0;
    if (!SeekStart(fdEnv.get())) return -1;
    if (!ReadBlock(fdEnv.get(), pucEnv.get(), UPDATE_ENV_BLOCK_LARGE, &ulEnvRead)) {
        UPDATE_LOG("Env Failed to read flash\n");
        return -1;
    }
    if (!SeekStart(fdEnvBak.get())) return -1;
    if (!ReadBlock(fdEnvBak.get(), pucEnvBak.get(), UPDATE_ENV_BLOCK_LARGE, &ulEnvBakRead)) {
        UPDATE_LOG("BakEnv Failed to read flash\n");
        return -1;
    }
    if (!SeekStart(fdEnv.get()) || !SeekStart(fdEnvBak.get())) return -1;

    // A copy whose CRC holds over neither block size (one erased or half
    // written when the power went during an earlier rewrite) would be sealed
    // over whatever it holds, and the boot loader would take that for the
    // environment: it is rewritten from the intact copy instead.
    bool bEnvIntact = CopyIntact(pucEnv.get(), ulEnvRead);
    bool bEnvBakIntact = CopyIntact(pucEnvBak.get(), ulEnvBakRead);
    if (!bEnvIntact && bEnvBakIntact) {
        UPDATE_LOG("%s holds no intact environment, rewritten from %s\n", pszPrimary, pszBackup);
        memcpy(pucEnv.get(), pucEnvBak.get(), ulBlockSize);
    } else if (bEnvIntact && !bEnvBakIntact) {
        UPDATE_LOG("%s holds no intact environment, rewritten from %s\n", pszBackup, pszPrimary);
        memcpy(pucEnvBak.get(), pucEnv.get(), ulBlockSize);
    }

    // One copy at a time: the backup is erased only once the primary has
    // been written back, so a power cut or a failure at any step leaves at
    // least one copy with a valid CRC. Each copy gets the CRC of its own
    // contents; the copies are not made equal.
    if (!RewriteCopy(fdEnv.get(), pucEnv.get(), ulBlockSize, pstFhEraseInfo.get(), "")) {
        return -1;
    }
    if (!RewriteCopy(fdEnvBak.get(), pucEnvBak.get(), ulBlockSize, pstFhEraseInfo.get(), "Bak")) {
        return -1;
    }
    return 0;
}

int UPDATE_UpdateEnvCrc(const UPDATE_DECIDED_S& stDecided) {
    return UPDATE_UpdateEnvCrcOn("/dev/mtd2", "/dev/mtd7",
                                 UPDATE_EnvBlockSize(stDecided.szImagePubVersion));
}
