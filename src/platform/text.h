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

// Appends sv to the NUL-terminated text in a buffer of ulSize bytes, cut
// where the buffer ends.
inline void PLATFORM_AppendText(char* pszDst, size_t ulSize, std::string_view sv) {
    size_t ulLen = strnlen(pszDst, ulSize);
    if (ulLen >= ulSize) return;
    PLATFORM_CopyText(pszDst + ulLen, ulSize - ulLen, sv);
}

// Appends a word and one space only when both fit whole; false (nothing
// appended) otherwise: a cut word would read as a different word.
inline bool PLATFORM_AppendWord(char* pszDst, size_t ulSize, std::string_view svWord) {
    size_t ulLen = strnlen(pszDst, ulSize);
    if (ulSize == 0 || ulLen + svWord.size() + 1 > ulSize - 1) return false;
    memcpy(pszDst + ulLen, svWord.data(), svWord.size());
    pszDst[ulLen + svWord.size()] = ' ';
    pszDst[ulLen + svWord.size() + 1] = '\0';
    return true;
}
