// Process entry of the multi-call program: layout selection, the usage text
// when there is no argument, and the applet table.
#pragma once

#include <stdint.h>

using UPDATE_APPLET_MAIN_F = int32_t (*)(int32_t argc, char* argv[]);

struct UPDATE_APPLET_S {
    const char* pszName;
    UPDATE_APPLET_MAIN_F pfnMain;
};

constexpr int UPDATE_APPLET_NUM = 3;
extern const UPDATE_APPLET_S g_astApplet[UPDATE_APPLET_NUM];

int32_t UPDATE_Main(int32_t argc, char* argv[]);
int UPDATE_IsAppletName(const char* pszArg);
UPDATE_APPLET_MAIN_F UPDATE_FindApplet(const char* pszName);
