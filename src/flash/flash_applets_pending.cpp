// Placeholder entry points until the applets land; replaced by flashcp.cpp
// and flash_eraseall.cpp.
#include <stdio.h>

#include "flash/flash_applets.h"

int FLASHCP_Main(int, char*[]) {
    fprintf(stderr, "flashcp: not built yet\n");
    return 1;
}
int FLASH_EraseAllMain(int, char*[]) {
    fprintf(stderr, "flash_eraseall: not built yet\n");
    return 1;
}
