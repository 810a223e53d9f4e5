// The command line of the package tool.
#pragma once

#include <stdint.h>

namespace pack {

// Unsigned 32-bit number, decimal or 0x-hex; false unless the whole text is one.
bool ParseU32(const char* pszText, uint32_t* pulValue);

}  // namespace pack
