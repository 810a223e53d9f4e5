// Process entry of the multi-call program: layout selection, usage text and
// the applet table.
#pragma once

#include <stdint.h>

using UPDATE_APPLET_MAIN_F = int32_t (*)(int32_t argc, char* argv[]);

struct UPDATE_APPLET_S {
    const char* pszName;
    UPDATE_APPLET_MAIN_F pfnMain;
};

constexpr int UPDATE_APPLET_NUM = 3;
extern const UPDATE_APPLET_S g_astApplet[UPDATE_APPLET_NUM];

constexpr const char* UPDATE_TOOL_VERSION = "v2.01";

// Size of the extra-words buffer that the option parser fills.
constexpr int UPDATE_EXTRA_WORDS_SIZE = 512;

int32_t UPDATE_Main(int32_t argc, char* argv[]);
int UPDATE_IsAppletName(const char* pszArg);
UPDATE_APPLET_MAIN_F UPDATE_FindApplet(const char* pszName);
void UPDATE_Usage();
