// Fixed-size text buffers: the one copy helper used everywhere. A value is
// cut to the buffer size minus one and always NUL-terminated.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string_view>

inline void PLATFORM_CopyText(char* pszDst, size_t ulDstSize, std::string_view sv) {
    if (ulDstSize == 0) return;
    size_t ulLen = sv.size() < ulDstSize - 1 ? sv.size() : ulDstSize - 1;
    if (ulLen > 0) memcpy(pszDst, sv.data(), ulLen);
    pszDst[ulLen] = '\0';
}

template <size_t N>
inline void PLATFORM_CopyText(char (&szDst)[N], std::string_view sv) {
    PLATFORM_CopyText(szDst, N, sv);
}

// Length of a fixed buffer's text, never reading past the buffer.
template <size_t N>
inline size_t PLATFORM_TextLen(const char (&szSrc)[N]) {
    return strnlen(szSrc, N);
}
