// The signature block and the key text: the input is read as a package's
// front region by the block reader (from an exact-size copy), as a whole
// package by the one-read digest and by the digest that takes the snapshot
// (a copy of every byte it read), and as the text of a public and of a
// secret key.
//
// The block reader finds a block exactly when the front region is whole, the
// table ends before the block and the magic is there, and then hands back
// the bytes as they lie. The digest sees the same state and the payload
// checksum of the file; the snapshot's digest sees exactly the same and its
// copy holds the input byte for byte. A key text is taken only in its one canonical form:
// whatever is accepted prints back to the same text.
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "package/update_pack.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "package/update_sign_key.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    fuzz::ScratchFile::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    // The front region only, in a buffer of exactly its size.
    size_t ulFront = ulSize < UPDATE_PACK_PAYLOAD_OFFSET ? ulSize : UPDATE_PACK_PAYLOAD_OFFSET;
    std::vector<uint8_t> vFront(pData, pData + ulFront);
    UPDATE_SIGN_BLOCK_S stBlock;
    memset(&stBlock, 0xA5, sizeof(stBlock));
    UPDATE_SIGN_STATE_E enState = UPDATE_ParseSignBlock(vFront.data(), vFront.size(), &stBlock);

    UPDATE_SIGN_STATE_E enWant = UPDATE_SIGN_NONE;
    if (ulFront == UPDATE_PACK_PAYLOAD_OFFSET) {
        uint32_t ulCount = 0;
        memcpy(&ulCount, pData + UPDATE_PACK_COUNT_OFFSET, sizeof(ulCount));
        if (ulCount > UPDATE_SIGN_MAX_FILE_NUM) {
            enWant = UPDATE_SIGN_UNSIGNABLE;
        } else if (memcmp(pData + UPDATE_SIGN_BLOCK_OFFSET, UPDATE_SIGN_MAGIC, 4) == 0) {
            enWant = UPDATE_SIGN_PRESENT;
        }
    }
    FUZZ_CHECK(enState == enWant);
    if (enState == UPDATE_SIGN_PRESENT) {
        FUZZ_CHECK(memcmp(&stBlock, pData + UPDATE_SIGN_BLOCK_OFFSET, sizeof(stBlock)) == 0);
    } else {
        for (size_t i = 0; i < sizeof(stBlock); ++i) {
            FUZZ_CHECK(reinterpret_cast<const uint8_t*>(&stBlock)[i] == 0xA5);
        }
    }

    // The whole input as a package file.
    fuzz::ScratchFile& stFile = fuzz::ScratchFile::Get();
    stFile.Write(pData, ulSize);
    {
        UniqueFd fd(open(stFile.Path(), O_RDONLY));
        FUZZ_CHECK(fd);
        UPDATE_SIGN_PASS_S stPass;
        FUZZ_CHECK(UPDATE_SignDigest(fd.get(), &stPass) == 0);
        FUZZ_CHECK(stPass.enState == enState);
        uint32_t ulCrc = 0;
        FUZZ_CHECK(UPDATE_CountFileCrc(fd.get(), &ulCrc) == 0);
        FUZZ_CHECK(stPass.ulCrc == ulCrc);

        // The snapshot: the same pass, and a copy of what it read.
        UniqueFd fdCopy(memfd_create("snapshot", MFD_CLOEXEC));
        FUZZ_CHECK(fdCopy);
        UPDATE_SIGN_PASS_S stCopyPass;
        FUZZ_CHECK(UPDATE_SignDigestCopy(fd.get(), fdCopy.get(), &stCopyPass) == 0);
        FUZZ_CHECK(stCopyPass.enState == stPass.enState);
        FUZZ_CHECK(stCopyPass.ulCrc == stPass.ulCrc);
        FUZZ_CHECK(stCopyPass.ulFileCount == stPass.ulFileCount);
        FUZZ_CHECK(memcmp(&stCopyPass.stBlock, &stPass.stBlock, sizeof(stPass.stBlock)) == 0);
        FUZZ_CHECK(memcmp(&stCopyPass.stHash, &stPass.stHash, sizeof(stPass.stHash)) == 0);
        std::vector<uint8_t> vCopy(ulSize + 1);
        FUZZ_CHECK(pread(fdCopy.get(), vCopy.data(), vCopy.size(), 0) ==
                   static_cast<ssize_t>(ulSize));
        FUZZ_CHECK(ulSize == 0 || memcmp(vCopy.data(), pData, ulSize) == 0);
    }

    // The input as key text.
    std::string_view svText(reinterpret_cast<const char*>(pData), ulSize);
    for (UPDATE_SIGN_KEY_KIND_E enKind : {UPDATE_SIGN_KEY_PUBLIC, UPDATE_SIGN_KEY_SECRET}) {
        UPDATE_SIGN_KEY_TEXT_S stKey = UPDATE_ParseKeyText(svText, enKind);
        if (!stKey.bOk) continue;
        std::string sBack = UPDATE_FormatKeyText(enKind, stKey.aucKeyId, stKey.aucKey);
        FUZZ_CHECK(svText == sBack || std::string(svText) + "\n" == sBack);
        UPDATE_SIGN_KEY_TEXT_S stAgain = UPDATE_ParseKeyText(sBack, enKind);
        FUZZ_CHECK(stAgain.bOk);
        FUZZ_CHECK(memcmp(stAgain.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) == 0);
        FUZZ_CHECK(memcmp(stAgain.aucKey, stKey.aucKey, UPDATE_SignKeyLen(enKind)) == 0);
    }
    return 0;
}
