// Messages of the package tool and its writes.
#pragma once

#include <stddef.h>
#include <stdio.h>

namespace pack {

int Fail(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));

bool WriteAll(FILE* pstOut, const void* pData, size_t ulLen);

}  // namespace pack
