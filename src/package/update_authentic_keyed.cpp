// The form of a tool built with signing keys: the checksum and the signature
// of a package, from one read of it. Linked only into such tools (see
// update_authentic.h); its definitions replace those of the default form.
#include <fcntl.h>
#include <string.h>

#include "entry/update_log.h"
#include "entry/update_records.h"
#include "package/update_authentic.h"
#include "package/update_pack.h"
#include "package/update_sign.h"
#include "platform/owners.h"

namespace {

// 0 when one of the built-in keys with the block's key id made the
// signature; -4 after the message that says which test failed.
int CheckSignature(const UPDATE_SIGN_PASS_S& stPass, const char* pszBinFile) {
    if (stPass.enState != UPDATE_SIGN_PRESENT) {
        UPDATE_LOG("update package %s is not signed.\n", pszBinFile);
        return UPDATE_ERR_BAD_CRC;
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(stPass.stBlock.aucKeyId, szKeyId);
    bool bKnown = false;
    for (uint32_t i = 0; i < g_ulSignKeyNum; ++i) {
        uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
        UPDATE_SignKeyId(g_astSignKeys[i].aucKey, aucKeyId);
        if (memcmp(aucKeyId, stPass.stBlock.aucKeyId, sizeof(aucKeyId)) != 0) continue;
        bKnown = true;
        if (UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, g_astSignKeys[i].aucKey) == 0) {
            UPDATE_LOG_ONLY("update package %s signed by key %s.\n", pszBinFile, szKeyId);
            return 0;
        }
    }
    if (!bKnown) {
        UPDATE_LOG("update package %s is signed by unknown key %s.\n", pszBinFile, szKeyId);
    } else {
        UPDATE_LOG("update package %s has a bad signature of key %s.\n", pszBinFile, szKeyId);
    }
    return UPDATE_ERR_BAD_CRC;
}

}  // namespace

bool UPDATE_SignRequired() {
    return true;
}

int UPDATE_CheckPackage(uint32_t ulHeadCrc, const char* pszBinFile, bool bCheckCrc) {
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd) {
        UPDATE_LOG_ONLY("open file %s failed!\n", pszBinFile);
        UPDATE_LOG("update check crc failed.\n");
        return UPDATE_ERR_BAD_CRC;
    }
    UPDATE_SIGN_PASS_S stPass;
    if (UPDATE_SignDigest(fd.get(), &stPass) != 0) {
        UPDATE_LOG_ONLY("Count crc failed!\n");
        UPDATE_LOG("update check crc failed.\n");
        return UPDATE_ERR_BAD_CRC;
    }
    fd.reset();
    if (bCheckCrc) {
        UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n",
                        static_cast<unsigned>(ulHeadCrc), static_cast<unsigned>(stPass.ulCrc));
        if (stPass.ulCrc != ulHeadCrc) {
            UPDATE_LOG("update check crc failed.\n");
            return UPDATE_ERR_BAD_CRC;
        }
    }
    return CheckSignature(stPass, pszBinFile);
}
