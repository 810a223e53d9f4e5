// The package file's front region: the input is written to a private
// scratch file and read as a package. The sub-image table holds the file's
// bytes where the file has them and zeros after its end; the head reader of
// the fetch step and the head checksum agree with the file; the payload
// checksum equals an independent bitwise CRC-32/MPEG-2 of the bytes from
// offset 4096.
#include <stdlib.h>
#include <string.h>

#include "acquire/update_fetch.h"
#include "acquire/update_replace.h"
#include "fuzz_support.h"
#include "package/update_decide.h"
#include "package/update_pack.h"

namespace {

// Counts above this are brought down before the file is written: a table of
// such a count is one big zero-filled allocation, which the fuzzer would
// report as running out of memory. Counts whose table does not fit 32 bits
// are kept, as the reader refuses them before allocating.
constexpr uint32_t kMaxFuzzCount = 1024;

uint32_t Crc32Mpeg2(const uint8_t* pData, size_t ulSize) {
    uint32_t ulCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < ulSize; ++i) {
        ulCrc ^= static_cast<uint32_t>(pData[i]) << 24;
        for (int iBit = 0; iBit < 8; ++iBit) {
            ulCrc = (ulCrc & 0x80000000u) ? (ulCrc << 1) ^ 0x04C11DB7u : ulCrc << 1;
        }
    }
    return ulCrc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    fuzz::ScratchFile::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::vector<uint8_t> vFile(pData, pData + ulSize);
    uint32_t ulStoredCount = 0;
    bool bHasCount = vFile.size() >= UPDATE_PACK_TABLE_OFFSET;
    if (bHasCount) {
        memcpy(&ulStoredCount, &vFile[UPDATE_PACK_COUNT_OFFSET], sizeof(ulStoredCount));
        if (ulStoredCount > kMaxFuzzCount && ulStoredCount <= UINT32_MAX / sizeof(UPDATE_FILE_S)) {
            ulStoredCount %= kMaxFuzzCount;
            memcpy(&vFile[UPDATE_PACK_COUNT_OFFSET], &ulStoredCount, sizeof(ulStoredCount));
        }
    }
    fuzz::ScratchFile& stFile = fuzz::ScratchFile::Get();
    stFile.Write(vFile.data(), vFile.size());

    // The sub-image table.
    uint32_t ulCount = 7;
    UPDATE_FILE_S* pstTable = UPDATE_ReadFileStruct(stFile.Path(), &ulCount);
    bool bReadable =
        bHasCount && ulStoredCount != 0 && ulStoredCount <= UINT32_MAX / sizeof(UPDATE_FILE_S);
    FUZZ_CHECK((pstTable != nullptr) == bReadable);
    if (pstTable) {
        FUZZ_CHECK(ulCount == ulStoredCount);
        size_t ulTableLen = static_cast<size_t>(ulCount) * sizeof(UPDATE_FILE_S);
        const uint8_t* pucTable = reinterpret_cast<const uint8_t*>(pstTable);
        size_t ulInFile = vFile.size() - UPDATE_PACK_TABLE_OFFSET;
        if (ulInFile > ulTableLen) ulInFile = ulTableLen;
        FUZZ_CHECK(memcmp(pucTable, &vFile[UPDATE_PACK_TABLE_OFFSET], ulInFile) == 0);
        for (size_t i = ulInFile; i < ulTableLen; ++i) FUZZ_CHECK(pucTable[i] == 0);
        for (uint32_t ulPos = 0; ulPos < 16; ++ulPos) {
            const UPDATE_FILE_S* pstEntry = UPDATE_GetFileEntry(pstTable, ulCount, ulPos);
            FUZZ_CHECK((pstEntry != nullptr) == (ulPos < ulCount));
            if (pstEntry) FUZZ_CHECK(pstEntry == pstTable + ulPos);
        }
        FUZZ_CHECK(UPDATE_GetFileEntry(pstTable, ulCount, ulCount) == nullptr);
        free(pstTable);
    } else {
        FUZZ_CHECK(ulCount == 0);
    }

    // The head and the compatibility list as the fetch step reads them, into
    // buffers of exactly their size.
    std::unique_ptr<char[]> pszHead(new char[UPDATE_PACK_HEAD_LEN]());
    std::unique_ptr<char[]> pszCompat(new char[UPDATE_PACK_COMPAT_LEN]());
    FUZZ_CHECK(UPDATE_ReadPackageHead(stFile.Path(), pszHead.get(), pszCompat.get()) == 0);
    for (size_t i = 0; i < UPDATE_PACK_HEAD_LEN + UPDATE_PACK_COMPAT_LEN; ++i) {
        char cWant = i < vFile.size() ? static_cast<char>(vFile[i]) : '\0';
        char cGot = i < UPDATE_PACK_HEAD_LEN ? pszHead[i] : pszCompat[i - UPDATE_PACK_HEAD_LEN];
        FUZZ_CHECK(cGot == cWant);
    }

    // The checksum the head states.
    uint32_t ulHeadCrc = 0x12345678u;
    FUZZ_CHECK(UPDATE_ReadHeadCrc(stFile.Path(), &ulHeadCrc) == 0);
    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(pszHead.get(), UPDATE_PACK_HEAD_LEN, &stFields);
    FUZZ_CHECK(ulHeadCrc == (stFields.ulFieldNum >= 4 ? UPDATE_ParseHeadCrc(stFields.szCrc) : 0));

    // The payload checksum.
    size_t ulPayload = vFile.size() > UPDATE_PACK_PAYLOAD_OFFSET ? UPDATE_PACK_PAYLOAD_OFFSET : 0;
    uint32_t ulCrc = Crc32Mpeg2(vFile.data() + ulPayload,
                                ulPayload ? vFile.size() - UPDATE_PACK_PAYLOAD_OFFSET : 0);
    FUZZ_CHECK(UPDATE_CheckPackCrc(ulCrc, stFile.Path()) == 0);
    FUZZ_CHECK(UPDATE_CheckPackCrc(ulCrc ^ 1u, stFile.Path()) == -1);
    return 0;
}
