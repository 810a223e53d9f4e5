// The signature block of a signed package: 72 bytes at the very end of the
// front region, in bytes that no reader of the package format looks at (they
// lie after the sub-image table). A tool without signing keys never reads
// them, so a signed package installs there exactly as an unsigned one.
//
// A package can carry the block only when its table ends before it: at most
// 13 entries (2052 + 13 * 144 = 3924 <= 4024). With 14 entries the table
// reaches into the block's bytes, and such a package cannot be signed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "package/update_pack.h"

constexpr uint32_t UPDATE_SIGN_BLOCK_LEN = 72;
constexpr uint32_t UPDATE_SIGN_BLOCK_OFFSET = UPDATE_PACK_PAYLOAD_OFFSET - UPDATE_SIGN_BLOCK_LEN;
constexpr uint32_t UPDATE_SIGN_KEY_ID_LEN = 4;
constexpr uint32_t UPDATE_SIGN_SIGNATURE_LEN = 64;   // Ed25519
constexpr uint32_t UPDATE_SIGN_PUBLIC_KEY_LEN = 32;  // Ed25519
constexpr uint32_t UPDATE_SIGN_SECRET_KEY_LEN = 64;  // Ed25519: seed and public key
constexpr uint8_t UPDATE_SIGN_MAGIC[4] = {'N', 'V', 'S', '1'};

// Entries a signable package may have: those whose table ends before the block.
constexpr uint32_t UPDATE_SIGN_MAX_FILE_NUM =
    (UPDATE_SIGN_BLOCK_OFFSET - UPDATE_PACK_TABLE_OFFSET) / sizeof(UPDATE_FILE_S);

struct UPDATE_SIGN_BLOCK_S {
    uint8_t aucMagic[4];                              // UPDATE_SIGN_MAGIC
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];         // first bytes of SHA-512 of the public key
    uint8_t aucSignature[UPDATE_SIGN_SIGNATURE_LEN];  // Ed25519ph of the signed bytes
};
static_assert(sizeof(UPDATE_SIGN_BLOCK_S) == UPDATE_SIGN_BLOCK_LEN, "signature block is 72 bytes");
static_assert(offsetof(UPDATE_SIGN_BLOCK_S, aucKeyId) == 4, "key id at 4");
static_assert(offsetof(UPDATE_SIGN_BLOCK_S, aucSignature) == 8, "signature at 8");
static_assert(UPDATE_SIGN_BLOCK_OFFSET == 4024, "block at 4024");
static_assert(UPDATE_SIGN_MAX_FILE_NUM == 13, "13 entries end before the block");
static_assert(UPDATE_PACK_TABLE_OFFSET + UPDATE_SIGN_MAX_FILE_NUM * sizeof(UPDATE_FILE_S) <=
                  UPDATE_SIGN_BLOCK_OFFSET,
              "a signable table ends before the block");
static_assert(UPDATE_PACK_TABLE_OFFSET + (UPDATE_SIGN_MAX_FILE_NUM + 1) * sizeof(UPDATE_FILE_S) >
                  UPDATE_SIGN_BLOCK_OFFSET,
              "one entry more reaches into the block");

enum UPDATE_SIGN_STATE_E {
    UPDATE_SIGN_NONE,        // no block: the bytes do not start with the magic
    UPDATE_SIGN_PRESENT,     // a block; *pstBlock holds it
    UPDATE_SIGN_UNSIGNABLE,  // the table reaches into the block's bytes
};

// Reads the signature block from the first ulLen bytes of a package (the
// front region, or less when the file is shorter). A front region shorter
// than 4096 bytes holds no block. *pstBlock is filled only for
// UPDATE_SIGN_PRESENT.
UPDATE_SIGN_STATE_E UPDATE_ParseSignBlock(const uint8_t* pucFront, size_t ulLen,
                                          UPDATE_SIGN_BLOCK_S* pstBlock);

// Key id as text: 8 lower-case hex digits and a NUL.
constexpr size_t UPDATE_SIGN_KEY_ID_TEXT_SIZE = 2 * UPDATE_SIGN_KEY_ID_LEN + 1;
void UPDATE_FormatKeyId(const uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN],
                        char (&szText)[UPDATE_SIGN_KEY_ID_TEXT_SIZE]);
