#include "options.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

namespace pack {

bool ParseU32(const char* pszText, uint32_t* pulValue) {
    if (!pszText || !*pszText || *pszText == '-' || *pszText == '+') return false;
    errno = 0;
    char* pszEnd = nullptr;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0' || ullValue > UINT32_MAX) return false;
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

}  // namespace pack
