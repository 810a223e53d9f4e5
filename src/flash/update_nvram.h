// The boot loader environment (two copies, "/dev/mtd2" and "/dev/mtd7") and
// the nvram setter of the device's nvram driver.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One name/value pair handed to the nvram driver.
struct UPDATE_NVRAM_ITEM_S {
    char szName[64];
    char szValue[1024];
};
static_assert(sizeof(UPDATE_NVRAM_ITEM_S) == 1088, "nvram item is 1088 bytes");

// Sets one nvram value through "/dev/hal_nvram". 0 or -1.
int SetEnvToFlash(UPDATE_NVRAM_ITEM_S* pstItem);

// The boot-environment check reads the two version texts the decision of
// the same run recorded (UPDATE_DECIDED_S, package/update_decide.h).
struct UPDATE_DECIDED_S;

// Environment block sizes; the first four bytes hold the CRC of the rest.
constexpr uint32_t UPDATE_ENV_BLOCK_LARGE = 0x80000;
constexpr uint32_t UPDATE_ENV_BLOCK_SMALL = 0x20000;
constexpr uint32_t UPDATE_ENV_CRC_SIZE = 4;

// The erase request passed with MEMERASE.
struct FLASH_ERASE_INFO_S {
    uint32_t ulStart;
    uint32_t ulLength;
};
static_assert(sizeof(FLASH_ERASE_INFO_S) == 8, "erase request is 8 bytes");

// Why the environment must be rewritten, if at all.
enum UPDATE_ENV_NEED_E : int {
    UPDATE_ENV_NO_NEED = 0,
    UPDATE_ENV_IMAGE_NEED = 1,  // the package is below version group 22 / 15
    UPDATE_ENV_LOCAL_NEED = 2,  // the package is at or above it, the boot loader is older than 58
};

// The rule of UPDATE_NeedUpdateEnv over its four inputs. Pure.
UPDATE_ENV_NEED_E UPDATE_EnvRule(const char* pszInnerVersion, const char* pszBoardType,
                                 const char* pszImagePubVersion, const char* pszUbootRev);

// The block size the CRC covers for a package public version. Pure.
uint32_t UPDATE_EnvBlockSize(const char* pszImagePubVersion);

// Stores in the first four bytes of pucBlock the CRC-32 (little-endian) of
// bytes 4 .. ulBlockSize - 1.
void UPDATE_SealEnvBlock(uint8_t* pucBlock, uint32_t ulBlockSize);

// Logs why the environment must be rewritten ("Image need to update env\n"
// or "Local need to update env\n"); nothing when it need not be.
void UPDATE_LogEnvNeed(UPDATE_ENV_NEED_E enNeed);

// Why this device (its boot loader revision and board type, read here) and
// the decided versions call for a rewrite of the boot environment.
[[nodiscard]] UPDATE_ENV_NEED_E UPDATE_ReadEnvNeed(const UPDATE_DECIDED_S& stDecided);

// 1 when this device and this package call for a rewrite of the boot
// environment (logged), 0 otherwise.
[[nodiscard]] int UPDATE_NeedUpdateEnv(const UPDATE_DECIDED_S& stDecided);

// Rewrites both environment copies with the CRC of the block size of the
// decided package version. 0 on success, -1 on any failure.
[[nodiscard]] int UPDATE_UpdateEnvCrc(const UPDATE_DECIDED_S& stDecided);

// As UPDATE_UpdateEnvCrc, on the given device nodes and block size.
int UPDATE_UpdateEnvCrcOn(const char* pszPrimary, const char* pszBackup, uint32_t ulBlockSize);
