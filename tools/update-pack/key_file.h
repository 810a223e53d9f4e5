// The key files of keygen: NAME.key (secret) and NAME.pub.
#pragma once

#include <sys/types.h>

#include <string>

#include "package/update_sign.h"
#include "package/update_sign_key.h"

namespace pack {

// Reads a key file of the given kind and checks that its key id belongs to
// its key (and, for a secret key, that the key is whole). Fills *pstKey; false
// with the message given (status 2).
bool ReadKeyFile(const char* pszPath, UPDATE_SIGN_KEY_KIND_E enKind,
                 UPDATE_SIGN_KEY_TEXT_S* pstKey);

// What a package's signature is to a key.
enum class SignVerdict { kUnsigned, kOtherKey, kBad, kGood };

SignVerdict JudgeSignature(const UPDATE_SIGN_PASS_S& stPass, const UPDATE_SIGN_KEY_TEXT_S& stKey);

// "unsigned", "other key", "bad", "good".
const char* SignVerdictWord(SignVerdict enVerdict);

// The key id as text (8 hexadecimal digits).
std::string KeyIdText(const uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN]);

}  // namespace pack
