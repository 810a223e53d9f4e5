// The key files of keygen: NAME.key (secret) and NAME.pub.
#pragma once

#include <sys/types.h>

#include <string>

#include "package/update_sign_key.h"

namespace pack {

// Reads a key file of the given kind and checks that its key id belongs to
// its key (and, for a secret key, that the key is whole). Fills *pstKey.
bool ReadKeyFile(const char* pszPath, UPDATE_SIGN_KEY_KIND_E enKind,
                 UPDATE_SIGN_KEY_TEXT_S* pstKey);

// Writes the file whole with the mode, refusing to replace an existing one
// (a key pair is never overwritten by accident).
bool WriteNewFile(const std::string& sPath, const std::string& sText, mode_t uMode);

}  // namespace pack
