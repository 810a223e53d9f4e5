#include "acquire/update_curl.h"

#include <dlfcn.h>
#include <stdio.h>

#include <mutex>

#include "entry/update_log.h"

namespace {

// Room for the loader's reasons of every soname tried.
constexpr size_t UPDATE_CURL_REASONS_SIZE = 1024;

std::mutex g_stCurlMutex;
UPDATE_CURL_API_S g_stCurlApi;
bool g_bCurlLoaded = false;

// The address of one symbol as the table's member type.
template <typename Fn>
bool Take(void* pHandle, const char* pszSymbol, Fn& pfn) {
    pfn = reinterpret_cast<Fn>(dlsym(pHandle, pszSymbol));
    return pfn != nullptr;
}

bool TakeAll(void* pHandle, UPDATE_CURL_API_S& stApi) {
    return Take(pHandle, "curl_easy_init", stApi.pfnEasyInit) &&
           Take(pHandle, "curl_easy_setopt", stApi.pfnEasySetopt) &&
           Take(pHandle, "curl_easy_perform", stApi.pfnEasyPerform) &&
           Take(pHandle, "curl_easy_getinfo", stApi.pfnEasyGetinfo) &&
           Take(pHandle, "curl_easy_cleanup", stApi.pfnEasyCleanup);
}

}  // namespace

const UPDATE_CURL_API_S* UPDATE_LoadCurlFrom(const char* const* ppszNames, size_t ulCount) {
    std::lock_guard<std::mutex> lock(g_stCurlMutex);
    if (g_bCurlLoaded) return &g_stCurlApi;
    // The loader's reason for every name that failed; logged only when no
    // name loads, so a device with the second flavour logs nothing.
    char szReasons[UPDATE_CURL_REASONS_SIZE];
    szReasons[0] = '\0';
    size_t ulUsed = 0;
    for (size_t i = 0; i < ulCount; ++i) {
        // RTLD_LOCAL: libcurl's symbols serve this table only. The handle is
        // never closed once the table is taken from it (see the header).
        void* pHandle = dlopen(ppszNames[i], RTLD_NOW | RTLD_LOCAL);
        UPDATE_CURL_API_S stApi{};
        if (pHandle && TakeAll(pHandle, stApi)) {
            g_stCurlApi = stApi;
            g_bCurlLoaded = true;
            return &g_stCurlApi;
        }
        // The reason lives in the loader's buffer until the next dl call:
        // it is copied before the handle is closed.
        const char* pszReason = dlerror();
        int iLen = snprintf(szReasons + ulUsed, sizeof(szReasons) - ulUsed, "Fail to load %s: %s\n",
                            ppszNames[i], pszReason ? pszReason : "");
        if (iLen > 0) ulUsed += static_cast<size_t>(iLen);
        if (ulUsed >= sizeof(szReasons)) ulUsed = sizeof(szReasons) - 1;
        if (pHandle) dlclose(pHandle);
    }
    UPDATE_LOG("%s", szReasons);
    return nullptr;
}

const UPDATE_CURL_API_S* UPDATE_LoadCurl() {
    return UPDATE_LoadCurlFrom(UPDATE_CURL_SONAMES,
                               sizeof(UPDATE_CURL_SONAMES) / sizeof(UPDATE_CURL_SONAMES[0]));
}
