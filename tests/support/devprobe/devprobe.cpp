// Calls one function of the update library by name, for scenarios that need
// a function the command line cannot reach on its own.
//
//   devprobe countpid NAME   prints FUNC_CountPid(NAME)
//   devprobe boardtype       prints the result and the board type
//   devprobe ubootrev        prints the result and the boot loader revision
//   devprobe cmdline         prints the yaffs2, jffs2 and squashfs results
//   devprobe runtimeubi      prints UPDATE_CheckRuntimeUbi()
#include <stdio.h>
#include <string.h>

#include "entry/update_cmd.h"
#include "package/update_probe.h"

int main(int argc, char* argv[]) {
    const char* pszCmd = argc >= 2 ? argv[1] : "";
    char szText[128] = {0};
    if (argc == 3 && strcmp(pszCmd, "countpid") == 0) {
        printf("%d\n", FUNC_CountPid(argv[2]));
    } else if (argc == 2 && strcmp(pszCmd, "boardtype") == 0) {
        int32_t lRet = UPDATE_GetBoardType(szText);
        printf("%d %s\n", static_cast<int>(lRet), szText);
    } else if (argc == 2 && strcmp(pszCmd, "ubootrev") == 0) {
        int32_t lRet = UPDATE_GetUbootRev(szText);
        printf("%d %s\n", static_cast<int>(lRet), szText);
    } else if (argc == 2 && strcmp(pszCmd, "cmdline") == 0) {
        printf("%d %d %d\n", static_cast<int>(UPDATE_CheckCmdlineYaffs2()),
               static_cast<int>(UPDATE_CheckCmdlineJffs2()),
               static_cast<int>(UPDATE_CheckCmdlineSquashfs()));
    } else if (argc == 2 && strcmp(pszCmd, "runtimeubi") == 0) {
        printf("%d\n", static_cast<int>(UPDATE_CheckRuntimeUbi()));
    } else {
        fprintf(stderr,
                "usage: devprobe countpid NAME | boardtype | ubootrev | cmdline | runtimeubi\n");
        return 2;
    }
    return 0;
}
