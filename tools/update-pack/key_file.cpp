/*
 * Loads a key text from disk and refuses it unless its parts agree, then judges a package's
 * signature against such a key. ReadKeyFile reduces either kind of key to its public key and
 * derives the key id from that, so one comparison at the end serves both kinds. JudgeSignature
 * relies on that id when it tells a foreign signature from a broken one.
 */
#include "key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "output.h"
#include "package/update_sign.h"
#include "platform/owners.h"

namespace pack {

bool ReadKeyFile(const char* pszPath, UPDATE_SIGN_KEY_KIND_E enKind,
                 UPDATE_SIGN_KEY_TEXT_S* pstKey) {
    const char* pszKind = enKind == UPDATE_SIGN_KEY_PUBLIC ? "public" : "secret";
    InputFile stInput;
    UniqueFd fd(OpenInput(pszPath, &stInput));
    if (!fd) return false;
    char szText[512];
    ssize_t llLen = read(fd.get(), szText, sizeof(szText));
    if (llLen < 0) {
        CannotRun("cannot read %s: %s", pszPath, strerror(errno));
        return false;
    }
    // The buffer has no closing NUL, so the length read goes along with it to the parser.
    const size_t ulLen = static_cast<size_t>(llLen);
    *pstKey = UPDATE_ParseKeyText(std::string_view(szText, ulLen), enKind);
    // Wiped before the parse result is looked at, so the accepting and the refusing path both
    // leave no key text on the stack.
    sodium_memzero(szText, sizeof(szText));
    if (!pstKey->bOk) {
        CannotRun("%s is not a %s key of update-pack keygen", pszPath, pszKind);
        return false;
    }
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    if (enKind == UPDATE_SIGN_KEY_PUBLIC) {
        memcpy(aucPublic, pstKey->aucKey, sizeof(aucPublic));
    } else {
        // The secret key holds its seed and its public key; both must agree.
        uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
        // An Ed25519 secret key begins with its 32-byte seed, so the seed alone is enough to make
        // the whole pair again.
        crypto_sign_ed25519_seed_keypair(aucPublic, aucSecret, pstKey->aucKey);
        bool bWhole = sodium_memcmp(aucSecret, pstKey->aucKey, sizeof(aucSecret)) == 0;
        sodium_memzero(aucSecret, sizeof(aucSecret));
        if (!bWhole) {
            CannotRun("%s is not a %s key of update-pack keygen", pszPath, pszKind);
            return false;
        }
    }
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    if (memcmp(aucKeyId, pstKey->aucKeyId, sizeof(aucKeyId)) != 0) {
        CannotRun("%s: the key id does not belong to the key", pszPath);
        return false;
    }
    return true;
}

// The order decides the answer: the block is read only when a signature is present, and the id is
// compared before the verification, so another key's signature is not reported as bad. aucKey
// serves as the public key here, so stKey must come from a public key file.
SignVerdict JudgeSignature(const UPDATE_SIGN_PASS_S& stPass, const UPDATE_SIGN_KEY_TEXT_S& stKey) {
    if (stPass.enState != UPDATE_SIGN_PRESENT) return SignVerdict::kUnsigned;
    if (memcmp(stPass.stBlock.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) != 0) {
        return SignVerdict::kOtherKey;
    }
    if (UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucKey) != 0) {
        return SignVerdict::kBad;
    }
    return SignVerdict::kGood;
}

const char* SignVerdictWord(SignVerdict enVerdict) {
    switch (enVerdict) {
        case SignVerdict::kUnsigned:
            return "unsigned";
        case SignVerdict::kOtherKey:
            return "other key";
        case SignVerdict::kBad:
            return "bad";
        case SignVerdict::kGood:
            // No default label, so a compiler can warn when an enumerator is added without a word.
            break;
    }
    return "good";
}

std::string KeyIdText(const uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN]) {
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(aucKeyId, szKeyId);
    return szKeyId;
}

}  // namespace pack
