#include "output.h"

#include <stdarg.h>
#include <stdio.h>

namespace pack {

bool WriteAll(FILE* pstOut, const void* pData, size_t ulLen) {
    return fwrite(pData, 1, ulLen, pstOut) == ulLen;
}

int Fail(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));
int Fail(const char* pszFmt, ...) {
    fputs("update-pack: ", stderr);
    va_list ap;
    va_start(ap, pszFmt);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return 1;
}

}  // namespace pack
