// Reading the package: sub-image table, extraction, payload checksum, and
// where the package lies.
#include "package/update_pack.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <limits>
#include <string_view>

#include "entry/update_log.h"
#include "entry/update_records.h"
#include "entry/update_tmp_names.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kTmpfsMagic = 0x01021994u;
constexpr uint32_t kRamfsMagic = 0x858458F6u;

// Messages of the streaming helpers go to the console only, one line each.
void ConsoleLine(const char* pszText) {
    fputs(pszText, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// A 32-bit file offset as off_t; false when off_t cannot hold it (a 32-bit
// off_t and an offset of 2 GiB or more), which the callers treat as a
// failed seek.
bool ToOffset(uint32_t ulOffset, off_t* pOffset) {
    if (static_cast<uintmax_t>(ulOffset) >
        static_cast<uintmax_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    *pOffset = static_cast<off_t>(ulOffset);
    return true;
}

UniqueMalloc<uint8_t> AllocStreamBuffer() {
    return UniqueMalloc<uint8_t>(static_cast<uint8_t*>(calloc(1, UPDATE_PACK_BUF_LEN)));
}

}  // namespace

UPDATE_FILE_S* UPDATE_ReadFileStruct(const char* pszBinFile, uint32_t* pulFileCount) {
    if (pulFileCount) *pulFileCount = 0;
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd) {
        UPDATE_LOG("Get patifition failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    if (lseek(fd.get(), static_cast<off_t>(UPDATE_PACK_COUNT_OFFSET), SEEK_SET) < 0) {
        UPDATE_LOG("lseek image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    uint32_t ulFileCount = 0;
    ssize_t lRead = PLATFORM_ReadOnce(fd.get(), &ulFileCount, sizeof(ulFileCount));
    if (lRead != static_cast<ssize_t>(sizeof(ulFileCount)) || ulFileCount == 0) {
        UPDATE_LOG("Read image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    UPDATE_LOG("sub image count %lu\n", static_cast<unsigned long>(ulFileCount));

    // The table size is a 32-bit quantity on the board; a count whose table
    // does not fit 32 bits cannot be allocated there and is refused the same
    // way on every host.
    if (ulFileCount > UINT32_MAX / sizeof(UPDATE_FILE_S)) {
        UPDATE_LOG("malloc pstFileStruct failed.\n");
        return nullptr;
    }
    size_t ulTableLen = static_cast<size_t>(ulFileCount) * sizeof(UPDATE_FILE_S);
    UniqueMalloc<UPDATE_FILE_S> pstFileStruct(
        static_cast<UPDATE_FILE_S*>(calloc(ulFileCount, sizeof(UPDATE_FILE_S))));
    if (!pstFileStruct) {
        UPDATE_LOG("malloc pstFileStruct failed.\n");
        return nullptr;
    }
    // One read; a short read leaves the remaining entries zero (absent).
    size_t ulWant = ulTableLen;
    if (ulWant > static_cast<size_t>(SSIZE_MAX)) ulWant = static_cast<size_t>(SSIZE_MAX);
    if (PLATFORM_ReadOnce(fd.get(), pstFileStruct.get(), ulWant) < 0) {
        UPDATE_LOG("Read image file failed.\n");
        return nullptr;
    }
    if (pulFileCount) *pulFileCount = ulFileCount;
    return pstFileStruct.release();
}

const UPDATE_FILE_S* UPDATE_GetFileEntry(const UPDATE_FILE_S* pstFileStruct, uint32_t ulFileCount,
                                         uint32_t ulPos) {
    if (!pstFileStruct || ulPos >= ulFileCount) return nullptr;
    return pstFileStruct + ulPos;
}

const UPDATE_FILE_S& UPDATE_FileEntryOrAbsent(const UPDATE_FILE_S* pstFileStruct,
                                              uint32_t ulFileCount, uint32_t ulPos) {
    static const UPDATE_FILE_S s_stAbsent{};
    const UPDATE_FILE_S* pstFile = UPDATE_GetFileEntry(pstFileStruct, ulFileCount, ulPos);
    return pstFile ? *pstFile : s_stAbsent;
}

int UPDATE_UnpackFile(const char* pszBinFile, uint32_t ulFileOffset, uint32_t ulFileLength,
                      const char* pszUnpackFileName) {
    UniqueMalloc<uint8_t> pucBuf = AllocStreamBuffer();
    if (!pucBuf) {
        ConsoleLine("malloc head memery failed!");
        return -1;
    }
    UniqueFd fdBin(open(pszBinFile, O_RDONLY));
    if (!fdBin) {
        UPDATE_LOG("Get Binfile: %s failed\n", pszBinFile);
        return -1;
    }
    off_t lOffset = 0;
    if (!ToOffset(ulFileOffset, &lOffset) || lseek(fdBin.get(), lOffset, SEEK_SET) < 0) {
        UPDATE_LOG("lseek image file failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    UniqueFd fdOut(UPDATE_TmpCreateAt(pszUnpackFileName, UPDATE_MADE_FILE_MODE));
    if (!fdOut) {
        UPDATE_LOG("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        return -1;
    }
    uint32_t ulRemain = ulFileLength;
    for (;;) {
        ssize_t lRead = PLATFORM_ReadOnce(fdBin.get(), pucBuf.get(), UPDATE_PACK_BUF_LEN);
        if (lRead < 0) {
            UPDATE_LOG("read bin file fail\n");
            return -1;
        }
        if (lRead == 0) break;  // the package ends early: a shorter target
        uint32_t ulGot = static_cast<uint32_t>(lRead);
        bool bDone = ulGot >= ulRemain;
        uint32_t ulPut = bDone ? ulRemain : ulGot;
        ulRemain -= ulPut;
        // A short write is continued, so a full disk shows as an error
        // instead of a silently cut file.
        if (PLATFORM_WriteAll(fdOut.get(), pucBuf.get(), ulPut) != static_cast<ssize_t>(ulPut)) {
            UPDATE_LOG("write new file fail\n");
            return -1;
        }
        if (bDone) break;
    }
    return 0;
}

int UPDATE_CountFileCrc(int fd, uint32_t* pulCrc) {
    UniqueMalloc<uint8_t> pucBuf = AllocStreamBuffer();
    if (!pucBuf) {
        ConsoleLine("malloc head memery failed!");
        return -1;
    }
    if (lseek(fd, static_cast<off_t>(UPDATE_PACK_PAYLOAD_OFFSET), SEEK_SET) < 0) {
        ConsoleLine("lseek packet file failed!");
        return -1;
    }
    uint32_t ulCrc = 0xFFFFFFFFu;
    for (;;) {
        ssize_t lRead = PLATFORM_ReadOnce(fd, pucBuf.get(), UPDATE_PACK_BUF_LEN);
        if (lRead < 0) {
            ConsoleLine("read head file failed!");
            return -1;
        }
        if (lRead == 0) break;
        ulCrc = UPDATE_PackCrcUpdate(pucBuf.get(), static_cast<uint32_t>(lRead), ulCrc);
    }
    *pulCrc = ulCrc;
    return 0;
}

int UPDATE_CheckPackCrc(uint32_t ulHeadCrc, const char* pszBinFile) {
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd) {
        UPDATE_LOG_ONLY("open file %s failed!\n", pszBinFile);
        return -1;
    }
    uint32_t ulCrc = 0;
    if (UPDATE_CountFileCrc(fd.get(), &ulCrc) != 0) {
        fd.reset();
        UPDATE_LOG_ONLY("Count crc failed!\n");
        return -1;
    }
    fd.reset();
    UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n", static_cast<unsigned>(ulHeadCrc),
                    static_cast<unsigned>(ulCrc));
    return ulHeadCrc == ulCrc ? 0 : -1;
}

int UPDATE_GetBinDir(const char* pszBinFile, char* szDir, int iSize) {
    if (iSize <= 1) return -1;
    // The package path ends with the package name; a directory whose name
    // also holds it ("Program.bin.d") must not cut the path short.
    const char* pszFound = nullptr;
    for (const char* p = strstr(pszBinFile, UPDATE_PACK_NAME); p;
         p = strstr(p + 1, UPDATE_PACK_NAME)) {
        pszFound = p;
    }
    if (!pszFound) {
        UPDATE_LOG("update invalid bin file %s (no %s).\n", pszBinFile, UPDATE_PACK_NAME);
        return -1;
    }
    size_t ulLen = static_cast<size_t>(pszFound - pszBinFile);
    if (ulLen >= static_cast<size_t>(iSize)) {
        UPDATE_LOG("update invalid bin file %s (unexpected size %u, max %u).\n", pszBinFile,
                   static_cast<unsigned>(ulLen), static_cast<unsigned>(iSize - 1));
        return -1;
    }
    if (ulLen == 0) {
        PLATFORM_CopyText(szDir, static_cast<size_t>(iSize), ".");
    } else {
        PLATFORM_CopyText(szDir, static_cast<size_t>(iSize), std::string_view(pszBinFile, ulLen));
    }
    return 0;
}

int UPDATE_IsRamFs(const char* pszPath) {
    struct statfs stFs;
    memset(&stFs, 0, sizeof(stFs));
    if (statfs(pszPath, &stFs) != 0) {
        UPDATE_LOG("update check fs of file %s error %s.\n", pszPath, strerror(errno));
        return 0;
    }
    // f_type is a signed word of the platform; the magic numbers are 32 bits.
    uint32_t ulType = static_cast<uint32_t>(stFs.f_type);
    if (ulType == kTmpfsMagic || ulType == kRamfsMagic) return 1;
    UPDATE_LOG("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath,
               static_cast<unsigned long>(ulType), static_cast<unsigned long>(kTmpfsMagic),
               static_cast<unsigned long>(kRamfsMagic));
    return 0;
}

int UPDATE_NeedRelocate(const char* pszBinFile) {
    if (strcmp(pszBinFile, UPDATE_PACK_TMP_PATH) == 0) return 0;
    return UPDATE_IsRamFs(pszBinFile) == 1 ? 0 : 1;
}
