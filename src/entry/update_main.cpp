/*
 * Selects the partition layout, then sends the command line either to an applet named by its first
 * word or to the update run. A first word that starts with '-' or names no applet goes to the run
 * unchanged.
 */
#include "entry/update_main.h"

#include <stdio.h>
#include <string.h>

#include "entry/update_records.h"
#include "entry/update_run.h"
#include "entry/update_usage.h"
#include "flash/flash_applets.h"
#include "flash/update_layout.h"

const UPDATE_APPLET_S g_astApplet[UPDATE_APPLET_NUM] = {
    {"update", UPDATE_Main},
    {"flashcp", FLASHCP_Main},
    {"flash_eraseall", FLASH_EraseAllMain},
};

int UPDATE_IsAppletName(const char* pszArg) {
    return pszArg[0] != '-';
}

UPDATE_APPLET_MAIN_F UPDATE_FindApplet(const char* pszName) {
    for (const UPDATE_APPLET_S& stApplet : g_astApplet) {
        if (strcmp(stApplet.pszName, pszName) == 0) return stApplet.pfnMain;
    }
    return nullptr;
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
        // The applet sees its own name as argv[0]: "update flashcp a b" reaches it with argc 3.
        if (pfnMain) return pfnMain(argc - 1, argv + 1);
    }

    return UPDATE_Run(argc, argv, szExtra);
}
