// The package file "Program.bin": its 4096-byte front region (version head,
// compatibility list, sub-image table), the payload behind it, and the
// operations that read it: table, extraction, payload checksum, and where a
// package lies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/update_records.h"
#include "package/update_image.h"
#include "platform/owners.h"

// The records are read and written as stored: little-endian, as on the board.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "package records are little-endian");

constexpr uint32_t UPDATE_PACK_HEAD_LEN = 256;         // version head text
constexpr uint32_t UPDATE_PACK_COMPAT_LEN = 1792;      // compatibility list text
constexpr uint32_t UPDATE_PACK_COUNT_OFFSET = 2048;    // ulFileCount
constexpr uint32_t UPDATE_PACK_TABLE_OFFSET = 2052;    // first UPDATE_FILE_S
constexpr uint32_t UPDATE_PACK_PAYLOAD_OFFSET = 4096;  // first byte under the checksum
constexpr uint32_t UPDATE_PACK_BUF_LEN = 0x40000;      // streaming buffer, 256 KiB

// One sub-image entry, 144 bytes on disk.
struct UPDATE_FILE_S {
    char szFileName[128];    // shown in log lines only, never used to find an entry
    uint32_t ulFileLength;   // 0 where the package does not carry the image
    uint32_t ulFileOffset;   // from the start of the package file
    uint32_t ulFlashOffset;  // destination offset handed to the flash writer
    uint32_t ulReserved;
};
static_assert(sizeof(UPDATE_FILE_S) == 144, "sub-image entry is 144 bytes");
static_assert(offsetof(UPDATE_FILE_S, ulFileLength) == 128, "ulFileLength at 128");
static_assert(offsetof(UPDATE_FILE_S, ulFileOffset) == 132, "ulFileOffset at 132");
static_assert(offsetof(UPDATE_FILE_S, ulFlashOffset) == 136, "ulFlashOffset at 136");
static_assert(offsetof(UPDATE_FILE_S, ulReserved) == 140, "ulReserved at 140");

// The header record at offset 0; the table follows it directly.
struct UPDATE_PACK_HEAD_S {
    char szHead[UPDATE_PACK_HEAD_LEN];          // "inner$second$public$crc", NUL-terminated
    char szCompatList[UPDATE_PACK_COMPAT_LEN];  // board types separated by '$'
    uint32_t ulFileCount;                       // N entries; 0 makes the package unreadable
};
static_assert(sizeof(UPDATE_PACK_HEAD_S) == UPDATE_PACK_TABLE_OFFSET, "header is 2052 bytes");
static_assert(offsetof(UPDATE_PACK_HEAD_S, szCompatList) == UPDATE_PACK_HEAD_LEN,
              "compatibility list at 256");
static_assert(offsetof(UPDATE_PACK_HEAD_S, ulFileCount) == UPDATE_PACK_COUNT_OFFSET,
              "file count at 2048");

// Entries that fit between the header and the payload.
constexpr uint32_t UPDATE_PACK_FRONT_FILE_NUM =
    (UPDATE_PACK_PAYLOAD_OFFSET - UPDATE_PACK_TABLE_OFFSET) / sizeof(UPDATE_FILE_S);
static_assert(UPDATE_PACK_FRONT_FILE_NUM == 14, "14 entries fit the front region");

// The whole front region as a package writer lays it out.
struct UPDATE_PACK_FRONT_S {
    UPDATE_PACK_HEAD_S stHead;
    UPDATE_FILE_S astFile[UPDATE_PACK_FRONT_FILE_NUM];
    uint8_t aucUnused[UPDATE_PACK_PAYLOAD_OFFSET - UPDATE_PACK_TABLE_OFFSET -
                      UPDATE_PACK_FRONT_FILE_NUM * sizeof(UPDATE_FILE_S)];
};
static_assert(sizeof(UPDATE_PACK_FRONT_S) == UPDATE_PACK_PAYLOAD_OFFSET, "front region is 4096");
static_assert(offsetof(UPDATE_PACK_FRONT_S, astFile) == UPDATE_PACK_TABLE_OFFSET, "table at 2052");

// Reads the sub-image table of the package: a new zero-filled array of
// ulFileCount entries (the caller frees it with free()), or null after
// logging why. Entries beyond the end of the file read as absent. When
// pulFileCount is given it receives the number of entries of the array.
[[nodiscard]] UPDATE_FILE_S* UPDATE_ReadFileStruct(const char* pszBinFile,
                                                   uint32_t* pulFileCount = nullptr);

// The entry at position ulPos of a table of ulFileCount entries, or null when
// the table holds no such position. Callers treat null as an absent image
// (length 0), as if the package listed it with length 0.
const UPDATE_FILE_S* UPDATE_GetFileEntry(const UPDATE_FILE_S* pstFileStruct, uint32_t ulFileCount,
                                         uint32_t ulPos);

// The entry at position ulPos, or, where the table holds no such position,
// an absent entry (all zero: length 0). Never reads past the array.
const UPDATE_FILE_S& UPDATE_FileEntryOrAbsent(const UPDATE_FILE_S* pstFileStruct,
                                              uint32_t ulFileCount, uint32_t ulPos);

// An owned table with its count.
struct UPDATE_FILE_TABLE_S {
    UniqueMalloc<UPDATE_FILE_S> pstFileStruct;
    uint32_t ulFileCount = 0;

    const UPDATE_FILE_S* At(uint32_t ulPos) const {
        return UPDATE_GetFileEntry(pstFileStruct.get(), ulFileCount, ulPos);
    }
};

// Writes ulFileLength bytes of the package from ulFileOffset into
// pszUnpackFileName, made afresh (UPDATE_TmpCreateAt, mode
// UPDATE_MADE_FILE_MODE): whatever had that name, a link included, is
// replaced, never written through. A package that ends early gives
// a shorter file and success. 0 or -1.
[[nodiscard]] int UPDATE_UnpackFile(const char* pszBinFile, uint32_t ulFileOffset,
                                    uint32_t ulFileLength, const char* pszUnpackFileName);

// 0 when the payload checksum of the package equals ulHeadCrc, else -1.
[[nodiscard]] int UPDATE_CheckPackCrc(uint32_t ulHeadCrc, const char* pszBinFile);

// Payload checksum of the package open on fd (from offset 4096 to the end of
// the file) into *pulCrc. Moves the descriptor's position. 0 or -1.
[[nodiscard]] int UPDATE_CountFileCrc(int fd, uint32_t* pulCrc);

// CRC-32/MPEG-2: the running value after ulLen more bytes. Start at
// 0xFFFFFFFF; there is no final XOR.
uint32_t UPDATE_PackCrcUpdate(const uint8_t* pucData, uint32_t ulLen, uint32_t ulCrc);

// CRC-32 (ISO-HDLC, as zlib and Ethernet): start at 0; the result of one
// call is the previous value of the next, so pieces chain.
uint32_t UPDATE_Crc32(uint32_t ulCrc, const void* pData, uint32_t ulLen);

// Stores the part of pszBinFile before its last "Program.bin" in szDir (at most iSize
// bytes with the NUL), or "." when the path starts with it. 0 or -1.
[[nodiscard]] int UPDATE_GetBinDir(const char* pszBinFile, char* szDir, int iSize);

// 1 when pszPath lies on tmpfs or ramfs, else 0.
int UPDATE_IsRamFs(const char* pszPath);

// 1 when the package has to be copied to "/tmp/Program.bin" first, else 0.
int UPDATE_NeedRelocate(const char* pszBinFile);
