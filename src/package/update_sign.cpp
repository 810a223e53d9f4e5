/*
 * Digests a package in one read and signs or checks the result with libsodium's Ed25519ph. A
 * digest call fills a pass with the checksum, the file count, the block state and an unfinished
 * hash; UPDATE_SignVerify and UPDATE_SignCreate then finish a private copy of that hash. They need
 * a pass whose digest returned 0, since a failed one can leave it partly filled. The digest and
 * key pair calls ready libsodium themselves; the other functions do not.
 */
#include "package/update_sign.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "package/update_pack.h"
#include "platform/io.h"
#include "platform/owners.h"

namespace {

// The checksum's own console line for a failed read.
void ReadFailed() {
    fputs("read head file failed!\n", stdout);
    fflush(stdout);
}

// Writes the bytes just read to the copy, when there is one; false after
// the extraction's line for a failed write.
bool CopyOut(int fdCopy, const uint8_t* pucData, size_t ulLen) {
    // A negative fdCopy means that no copy is wanted and counts as success.
    if (fdCopy < 0 || ulLen == 0) return true;
    if (PLATFORM_WriteAll(fdCopy, pucData, ulLen) == static_cast<ssize_t>(ulLen)) return true;
    fputs("write new file fail\n", stdout);
    fflush(stdout);
    return false;
}

}  // namespace

int UPDATE_SignInit() {
    // sodium_init returns 1 when the library is already initialized, so repeated calls succeed.
    return sodium_init() < 0 ? -1 : 0;
}

void UPDATE_SignKeyId(const uint8_t* pucPublicKey, uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN]) {
    uint8_t aucHash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(aucHash, pucPublicKey, UPDATE_SIGN_PUBLIC_KEY_LEN);
    memcpy(aucKeyId, aucHash, sizeof(aucKeyId));
}

int UPDATE_SignKeyPair(uint8_t (&aucPublic)[UPDATE_SIGN_PUBLIC_KEY_LEN],
                       uint8_t (&aucSecret)[UPDATE_SIGN_SECRET_KEY_LEN]) {
    static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == UPDATE_SIGN_PUBLIC_KEY_LEN, "public key");
    static_assert(crypto_sign_ed25519_SECRETKEYBYTES == UPDATE_SIGN_SECRET_KEY_LEN, "secret key");
    if (UPDATE_SignInit() != 0) return -1;
    return crypto_sign_ed25519_keypair(aucPublic, aucSecret) == 0 ? 0 : -1;
}

int UPDATE_SignDigest(int fd, UPDATE_SIGN_PASS_S* pstPass) {
    return UPDATE_SignDigestCopy(fd, -1, pstPass);
}

int UPDATE_SignDigestCopy(int fd, int fdCopy, UPDATE_SIGN_PASS_S* pstPass) {
    static_assert(crypto_sign_ed25519_BYTES == UPDATE_SIGN_SIGNATURE_LEN, "signature");
    if (UPDATE_SignInit() != 0) return -1;
    *pstPass = UPDATE_SIGN_PASS_S{};
    crypto_sign_ed25519ph_init(&pstPass->stHash);
    // The rewind makes the pass cover the whole file wherever the descriptor stood; a pipe cannot
    // seek and fails here.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        ReadFailed();
        return -1;
    }

    uint8_t aucFront[UPDATE_PACK_PAYLOAD_OFFSET] = {};
    ssize_t lFront = PLATFORM_ReadAll(fd, aucFront, sizeof(aucFront));
    if (lFront < 0) {
        ReadFailed();
        return -1;
    }
    size_t ulFront = static_cast<size_t>(lFront);
    // The copy must be written before the block is zeroed below, or it would lose its signature.
    if (!CopyOut(fdCopy, aucFront, ulFront)) return -1;
    if (ulFront >= UPDATE_PACK_TABLE_OFFSET) {
        memcpy(&pstPass->ulFileCount, aucFront + UPDATE_PACK_COUNT_OFFSET,
               sizeof(pstPass->ulFileCount));
    }
    pstPass->enState = UPDATE_ParseSignBlock(aucFront, ulFront, &pstPass->stBlock);
    // The block is never part of what it signs; the rest of the front region
    // (head, board list, table) is.
    if (ulFront > UPDATE_SIGN_BLOCK_OFFSET) {
        // Only bytes really read are cleared: 4096 - 4024 = 72 for a full front region. The hash
        // is thus the same before and after a block is written into the package.
        memset(aucFront + UPDATE_SIGN_BLOCK_OFFSET, 0, ulFront - UPDATE_SIGN_BLOCK_OFFSET);
    }
    crypto_sign_ed25519ph_update(&pstPass->stHash, aucFront, ulFront);

    // The payload, through the checksum and the hash in the same pieces.
    uint32_t ulCrc = 0xFFFFFFFFu;
    // A file that ends within the front region has no payload, and its checksum stays at the start
    // value 0xFFFFFFFF.
    if (ulFront == UPDATE_PACK_PAYLOAD_OFFSET) {
        UniqueMalloc<uint8_t> pucBuf(static_cast<uint8_t*>(malloc(UPDATE_PACK_BUF_LEN)));
        if (!pucBuf) {
            fputs("malloc head memery failed!\n", stdout);
            fflush(stdout);
            return -1;
        }
        // The checksum is carried from piece to piece in ulCrc and the hash in stHash; a read of 0
        // bytes is the end of the file.
        for (;;) {
            ssize_t lRead = PLATFORM_ReadOnce(fd, pucBuf.get(), UPDATE_PACK_BUF_LEN);
            if (lRead < 0) {
                ReadFailed();
                return -1;
            }
            if (lRead == 0) break;
            if (!CopyOut(fdCopy, pucBuf.get(), static_cast<size_t>(lRead))) return -1;
            ulCrc = UPDATE_PackCrcUpdate(pucBuf.get(), static_cast<uint32_t>(lRead), ulCrc);
            crypto_sign_ed25519ph_update(&pstPass->stHash, pucBuf.get(),
                                         static_cast<unsigned long long>(lRead));
        }
    }
    pstPass->ulCrc = ulCrc;
    return 0;
}

int UPDATE_SignVerify(const UPDATE_SIGN_PASS_S& stPass,
                      const uint8_t (&aucSignature)[UPDATE_SIGN_SIGNATURE_LEN],
                      const uint8_t* pucPublicKey) {
    // The final step consumes the state; a copy keeps the pass reusable.
    crypto_sign_ed25519ph_state stHash = stPass.stHash;
    int iRet = crypto_sign_ed25519ph_final_verify(&stHash, aucSignature, pucPublicKey);
    sodium_memzero(&stHash, sizeof(stHash));
    return iRet == 0 ? 0 : -1;
}

int UPDATE_SignCreate(const UPDATE_SIGN_PASS_S& stPass, const uint8_t* pucSecretKey,
                      uint8_t (&aucSignature)[UPDATE_SIGN_SIGNATURE_LEN]) {
    crypto_sign_ed25519ph_state stHash = stPass.stHash;
    // The null argument is the optional length output, not needed because an Ed25519 signature has
    // a fixed 64 bytes.
    int iRet = crypto_sign_ed25519ph_final_create(&stHash, aucSignature, nullptr, pucSecretKey);
    sodium_memzero(&stHash, sizeof(stHash));
    return iRet == 0 ? 0 : -1;
}
