// Test driver for the flash functions of the update library, run inside the
// simulated device. Calls one function and prints "result N" as its last
// line; the exit status is the result modulo 256.
//
//   flashdrv [-L LAYOUT] [-K STORAGE] [-p] [-l] COMMAND ARGS...
//     -L, -K   layout and storage kind ids to select (default 0 and 0)
//     -p       record the pauses between write attempts: print "pause N"
//              instead of sleeping
//     -l       append log lines to "/var/log/update.log"
//   commands:
//     writeflash DEV FILE TYPE GOFF LEN FOFF   UPDATE_WriteFlash
//     writeimage DEV FILE TYPE GOFF LEN FOFF   UPDATE_WriteFlashImage
//     needenv INNER PUBVER                     UPDATE_NeedUpdateEnv
//     envcrc PUBVER                            UPDATE_UpdateEnvCrc
//     unlock                                   UPDATE_UnlockFlash
//     killgc                                   UPDATE_KillJffs2Gc
//     slave MASK PKG                           UPDATE_UpdateSlave, with the
//                                              package's sub-image table
// Numbers accept 0x hexadecimal.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "entry/update_log.h"
#include "entry/update_param.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "flash/update_slave.h"
#include "package/update_decide.h"
#include "package/update_pack.h"
#include "platform/text.h"

namespace {

void RecordPause(unsigned int uiSeconds) {
    printf("pause %u\n", uiSeconds);
    fflush(stdout);
}

uint32_t Number(const char* pszText) {
    return static_cast<uint32_t>(strtoul(pszText, nullptr, 0));
}

int Usage() {
    fprintf(stderr,
            "usage: flashdrv [-L LAYOUT] [-K STORAGE] [-p] [-l] COMMAND ARGS...\n"
            "  writeflash|writeimage DEV FILE TYPE GOFF LEN FOFF\n"
            "  needenv INNER PUBVER | envcrc PUBVER | unlock | killgc | slave MASK PKG\n");
    return 2;
}

// The package's sub-image table: the entry count at offset 2048, the
// entries from offset 2052 (fields little-endian, as on the device).
bool ReadFileTable(const char* pszPackage, std::vector<UPDATE_FILE_S>* pvFiles) {
    FILE* pstFile = fopen(pszPackage, "rb");
    if (!pstFile) return false;
    uint32_t ulCount = 0;
    bool bOk = fseek(pstFile, 2048, SEEK_SET) == 0 &&
               fread(&ulCount, sizeof(ulCount), 1, pstFile) == 1 && ulCount > 0 && ulCount < 64;
    if (bOk) {
        pvFiles->resize(ulCount);
        bOk = fread(pvFiles->data(), sizeof(UPDATE_FILE_S), ulCount, pstFile) == ulCount;
    }
    fclose(pstFile);
    return bOk;
}

int Run(int argc, char* argv[]) {
    if (argc < 1) return Usage();
    const char* pszCmd = argv[0];
    if ((strcmp(pszCmd, "writeflash") == 0 || strcmp(pszCmd, "writeimage") == 0) && argc == 7) {
        auto pfnWrite = pszCmd[5] == 'f' ? UPDATE_WriteFlash : UPDATE_WriteFlashImage;
        return pfnWrite(argv[1], argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]),
                        Number(argv[6]));
    }
    if (strcmp(pszCmd, "needenv") == 0 && argc == 3) {
        UPDATE_DECIDED_S stDecided;
        PLATFORM_CopyText(stDecided.szInnerVersion, argv[1]);
        PLATFORM_CopyText(stDecided.szImagePubVersion, argv[2]);
        return UPDATE_NeedUpdateEnv(stDecided);
    }
    if (strcmp(pszCmd, "envcrc") == 0 && argc == 2) {
        UPDATE_DECIDED_S stDecided;
        PLATFORM_CopyText(stDecided.szImagePubVersion, argv[1]);
        return UPDATE_UpdateEnvCrc(stDecided);
    }
    if (strcmp(pszCmd, "unlock") == 0 && argc == 1) {
        UPDATE_UnlockFlash();
        return 0;
    }
    if (strcmp(pszCmd, "killgc") == 0 && argc == 1) {
        UPDATE_KillJffs2Gc();
        return 0;
    }
    if (strcmp(pszCmd, "slave") == 0 && argc == 3) {
        std::vector<UPDATE_FILE_S> vFiles;
        if (!ReadFileTable(argv[2], &vFiles)) {
            fprintf(stderr, "flashdrv: cannot read the sub-image table of %s\n", argv[2]);
            return 2;
        }
        UPDATE_TYPE_REQ_S stReq{};
        stReq.ulType = Number(argv[1]);
        stReq.pszTypeName = "All.bin";
        stReq.pszBinFile = argv[2];
        stReq.pstFileStruct = vFiles.data();
        stReq.ulFileCount = static_cast<uint32_t>(vFiles.size());
        return UPDATE_UpdateSlave(&stReq);
    }
    return Usage();
}

}  // namespace

int main(int argc, char* argv[]) {
    uint32_t ulLayout = 0;
    uint32_t ulStorage = 0;
    bool bLog = false;
    int iOpt;
    while ((iOpt = getopt(argc, argv, "+L:K:pl")) != -1) {
        switch (iOpt) {
            case 'L':
                ulLayout = Number(optarg);
                break;
            case 'K':
                ulStorage = Number(optarg);
                break;
            case 'p':
                g_pfnUpdatePause = RecordPause;
                break;
            case 'l':
                bLog = true;
                break;
            default:
                return Usage();
        }
    }

    UPDATE_LAYOUT_ENTRY_S* pstLayout = UPDATE_FindPartLayout(ulLayout);
    UPDATE_STORAGE_S* pstStorage = nullptr;
    if (!pstLayout || UPDATE_GetStorage(ulStorage, &pstStorage) != 0) return Usage();
    pstLayout->pstLayout->pstStorage = pstStorage;
    g_pstPartLayout = pstLayout->pstLayout;

    if (bLog) g_pstLogFile = fopen(UPDATE_LOG_PATH, "a");

    int iRet = Run(argc - optind, argv + optind);
    printf("result %d\n", iRet);
    fflush(stdout);
    if (g_pstLogFile) fclose(g_pstLogFile);
    return iRet & 0xff;
}
