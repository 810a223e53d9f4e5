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
    UniqueFile pstFile(fopen(pszPath, "rb"));
    if (!pstFile) {
        Fail("cannot read %s: %s", pszPath, strerror(errno));
        return false;
    }
    char szText[512];
    size_t ulLen = fread(szText, 1, sizeof(szText), pstFile.get());
    *pstKey = UPDATE_ParseKeyText(std::string_view(szText, ulLen), enKind);
    sodium_memzero(szText, sizeof(szText));
    if (!pstKey->bOk) {
        Fail("%s is not a %s key of update-pack keygen", pszPath, pszKind);
        return false;
    }
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    if (enKind == UPDATE_SIGN_KEY_PUBLIC) {
        memcpy(aucPublic, pstKey->aucKey, sizeof(aucPublic));
    } else {
        // The secret key holds its seed and its public key; both must agree.
        uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
        crypto_sign_ed25519_seed_keypair(aucPublic, aucSecret, pstKey->aucKey);
        bool bWhole = sodium_memcmp(aucSecret, pstKey->aucKey, sizeof(aucSecret)) == 0;
        sodium_memzero(aucSecret, sizeof(aucSecret));
        if (!bWhole) {
            Fail("%s is not a %s key of update-pack keygen", pszPath, pszKind);
            return false;
        }
    }
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    if (memcmp(aucKeyId, pstKey->aucKeyId, sizeof(aucKeyId)) != 0) {
        Fail("%s: the key id does not belong to the key", pszPath);
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& sPath, const std::string& sText, mode_t uMode) {
    UniqueFd fd(open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, uMode));
    if (!fd) {
        Fail("cannot create %s: %s", sPath.c_str(), strerror(errno));
        return false;
    }
    // The mode as asked, whatever the umask.
    if (fchmod(fd.get(), uMode) != 0 ||
        write(fd.get(), sText.data(), sText.size()) != static_cast<ssize_t>(sText.size()) ||
        fsync(fd.get()) != 0) {
        Fail("cannot write %s: %s", sPath.c_str(), strerror(errno));
        fd.reset();
        unlink(sPath.c_str());
        return false;
    }
    return true;
}

}  // namespace pack
