// libcurl, loaded when a cloud download runs and at no other time: the
// applets and the local, TFTP and FTP updates start as fresh processes for
// every partition, and mapping libcurl with its TLS and name-service
// libraries costs each of them more start-up time and memory than the
// whole tool. Nothing in the tool links libcurl; the download reaches the
// five easy-interface calls it uses through this table.
#pragma once

#include <curl/curl.h>
#include <stddef.h>

// The sonames tried in this order: the upstream name, then Debian's GnuTLS
// flavour of the same interface.
constexpr const char* UPDATE_CURL_SONAMES[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

struct UPDATE_CURL_API_S {
    CURL* (*pfnEasyInit)(void);
    CURLcode (*pfnEasySetopt)(CURL* pstCurl, CURLoption eOption, ...);
    CURLcode (*pfnEasyPerform)(CURL* pstCurl);
    CURLcode (*pfnEasyGetinfo)(CURL* pstCurl, CURLINFO eInfo, ...);
    void (*pfnEasyCleanup)(CURL* pstCurl);
};

// The table of the first soname that loads and has all five calls. The
// library stays loaded for the rest of the process (libcurl and its TLS
// library keep process-wide state that must not be unloaded). When none
// loads, logs one message with a line "Fail to load NAME: REASON\n" for
// every soname tried (REASON is the dynamic loader's own text) and returns
// nullptr; a later call tries again.
const UPDATE_CURL_API_S* UPDATE_LoadCurl();

// The same for a given list of sonames (tests use names that cannot load).
const UPDATE_CURL_API_S* UPDATE_LoadCurlFrom(const char* const* ppszNames, size_t ulCount);
