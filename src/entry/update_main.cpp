#include "entry/update_main.h"

#include <stdio.h>
#include <string.h>

#include "entry/update_run.h"
#include "flash/flash_applets.h"
#include "flash/update_layout.h"

const UPDATE_APPLET_S g_astApplet[UPDATE_APPLET_NUM] = {
    {"update", UPDATE_Main},
    {"flashcp", FLASHCP_Main},
    {"flash_eraseall", FLASH_EraseAllMain},
};

int UPDATE_IsAppletName(const char* pszArg) { return pszArg[0] != '-'; }

UPDATE_APPLET_MAIN_F UPDATE_FindApplet(const char* pszName) {
    for (const UPDATE_APPLET_S& stApplet : g_astApplet) {
        if (strcmp(stApplet.pszName, pszName) == 0) return stApplet.pfnMain;
    }
    return nullptr;
}

void UPDATE_Usage() {
    printf("Update %s\n", UPDATE_TOOL_VERSION);
    printf("update software of device.\n\n");
    printf("Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n");
    printf("Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n");
    printf("PROTOCOL:\n");
    printf("        -tftp           load remote file with tftp protocol\n");
    printf("        -ftp            load remote file with  ftp protocol\n");
    printf("        -local          load file from local path\n");
    printf("        -cirrova        load file from cloud\n");
    printf("FILE:\n");
    printf("        all             update uImage, program and webctrl of device\n");
    printf("        uImage          update uImage  of device\n");
    printf("        program         update program of device\n");
    printf("        config          update config of device\n");
    printf("        u-boot          update u-boot  of device\n");
    printf("        activex         update activex and logo of device\n");
    uint32_t ulMask = g_pstPartLayout ? g_pstPartLayout->ulImageMask : 0;
    if (ulMask & 0x100) printf("        slaveuboot      update slave uboot of device\n");
    if (ulMask & 0x200) printf("        slavekernel     update slave kernel of device\n");
    if (ulMask & 0x400) printf("        slaveprogram    update slave program of device\n");
    printf("OPTION:\n");
    printf("        -username ftp username to be used\n");
    printf("        -password ftp password to be used\n");
    printf("        -reboot   reboot  device after update\n");
    printf("        -wait     not reboot device after update\n");
    printf("        -force    force update and ignore version\n");
    printf("        -path     path of files in tftp or ftp server\n");
    printf("        -help     print help\n");
    fflush(stdout);
}

int32_t UPDATE_Main(int32_t argc, char* argv[]) {
    char szExtra[UPDATE_EXTRA_WORDS_SIZE];
    memset(szExtra, 0, sizeof(szExtra));

    if (UPDATE_InitPartLayout(&g_pstPartLayout) != 0) return -1;

    if (argc <= 1) {
        UPDATE_Usage();
        return -1;
    }

    if (UPDATE_IsAppletName(argv[1])) {
        UPDATE_APPLET_MAIN_F pfnMain = UPDATE_FindApplet(argv[1]);
        if (pfnMain) return pfnMain(argc - 1, argv + 1);
    }

    return UPDATE_Run(argc, argv, szExtra);
}
