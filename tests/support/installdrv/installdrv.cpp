// Runs one step of a package update on the device, for the device scenarios:
//   installdrv decide PACKAGE FORCE       the compatibility and upgrade decision
//   installdrv install PACKAGE MASK FORCE the per-type installation of MASK
// Prints "result N" (and the decision's findings) and ends with status 0;
// the update log is "/var/log/update.log" as in a real run. Any other
// command line goes to the tool's own entry, so that a copy of the driver
// serves as "/tmp/busybox" for the flash applets.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "acquire/update_replace.h"
#include "entry/update_log.h"
#include "entry/update_main.h"
#include "entry/update_param.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_pack.h"
#include "platform/owners.h"

namespace {

int Decide(const char* pszPackage, uint16_t usForce) {
    char szHead[UPDATE_PACK_HEAD_LEN] = {0};
    char szList[UPDATE_PACK_COMPAT_LEN] = {0};
    UniqueFd fd(open(pszPackage, O_RDONLY));
    if (!fd) return 2;
    if (pread(fd.get(), szHead, sizeof(szHead), 0) < 0) return 2;
    if (pread(fd.get(), szList, sizeof(szList), UPDATE_PACK_HEAD_LEN) < 0) return 2;
    uint32_t ulCrc = 0;
    UPDATE_DECIDED_S stDecided;
    int iRet = UPDATE_CheckUpdateValid(usForce, szHead, szList, &ulCrc, &stDecided);
    printf("result %d\ncrc %u\nhead %.*s\ninner %s\npub %s\n", iRet, static_cast<unsigned>(ulCrc),
           static_cast<int>(sizeof(szHead)), szHead, stDecided.szInnerVersion,
           stDecided.szImagePubVersion);
    return 0;
}

int Install(const char* pszPackage, uint16_t usMask, uint16_t usForce) {
    if (UPDATE_InitPartLayout(&g_pstPartLayout) != 0) return 2;
    UPDATE_FILE_TABLE_S stTable;
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszPackage, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) return 2;
    uint32_t ulCrc = 0;
    if (UPDATE_ReadHeadCrc(pszPackage, &ulCrc) != 0) return 2;

    UPDATE_PARAM_S stParam{};
    stParam.usUpdateType = usMask;
    stParam.usForceFlag = usForce;
    UPDATE_TYPE_REQ_S stReq{};
    stReq.pstParam = &stParam;
    stReq.pszBinFile = pszPackage;
    stReq.pstFileStruct = stTable.pstFileStruct.get();
    stReq.ulFileCount = stTable.ulFileCount;
    stReq.ulCrc = ulCrc;
    int iRet = UPDATE_UpdateByType(&stReq);
    printf("result %d\n", iRet);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool bDriver = argc >= 2 && (strcmp(argv[1], "decide") == 0 || strcmp(argv[1], "install") == 0);
    if (!bDriver) return UPDATE_Main(argc, argv);

    g_pstLogFile = fopen(UPDATE_LOG_PATH, "a+");
    int iStatus = 2;
    if (argc == 4 && strcmp(argv[1], "decide") == 0) {
        iStatus = Decide(argv[2], static_cast<uint16_t>(atoi(argv[3])));
    } else if (argc == 5 && strcmp(argv[1], "install") == 0) {
        iStatus = Install(argv[2], static_cast<uint16_t>(strtoul(argv[3], nullptr, 0)),
                          static_cast<uint16_t>(atoi(argv[4])));
    } else {
        fprintf(stderr, "usage: installdrv decide PACKAGE FORCE | install PACKAGE MASK FORCE\n");
    }
    fflush(stdout);
    if (g_pstLogFile) fclose(g_pstLogFile);
    return iStatus;
}
