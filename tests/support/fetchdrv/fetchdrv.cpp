// Fetches the package the way an update run does, for the device scenarios:
//   fetchdrv TYPE SERVER USER PASSWORD REMOTENAME URL
// runs UPDATE_GetRemoteVersion for transfer type TYPE and prints
// "result N" and "head TEXT" (the version head up to its first NUL). The
// update log is "/var/log/update.log" as in a real run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquire/update_fetch.h"
#include "entry/update_log.h"
#include "entry/update_progress.h"

int main(int argc, char* argv[]) {
    if (argc != 7) {
        fprintf(stderr, "usage: fetchdrv TYPE SERVER USER PASSWORD REMOTENAME URL\n");
        return 2;
    }
    if (UPDATE_InitProgressLock() != 0) return 2;
    g_pstLogFile = fopen(UPDATE_LOG_PATH, "a+");
    char szHead[UPDATE_PACK_HEAD_LEN] = {0};
    char szList[UPDATE_PACK_COMPAT_LEN] = {0};
    int32_t lRet = UPDATE_GetRemoteVersion(static_cast<uint16_t>(atoi(argv[1])), argv[2], argv[3],
                                           argv[4], argv[5], argv[6], szHead, szList);
    printf("result %d\nhead %.*s\n", static_cast<int>(lRet),
           static_cast<int>(strnlen(szHead, sizeof(szHead))), szHead);
    fflush(stdout);
    if (g_pstLogFile) fclose(g_pstLogFile);
    return 0;
}
