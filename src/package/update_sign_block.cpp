/*
 * Locates the signature block in a package's front region held in memory and turns key ids into
 * hex text.
 */
#include "package/update_sign_block.h"

#include <string.h>

UPDATE_SIGN_STATE_E UPDATE_ParseSignBlock(const uint8_t* pucFront, size_t ulLen,
                                          UPDATE_SIGN_BLOCK_S* pstBlock) {
    // This check comes first, so that the count and the block read below lie within the given
    // bytes.
    if (ulLen < UPDATE_PACK_PAYLOAD_OFFSET) return UPDATE_SIGN_NONE;
    uint32_t ulFileCount = 0;
    memcpy(&ulFileCount, pucFront + UPDATE_PACK_COUNT_OFFSET, sizeof(ulFileCount));
    // Those bytes are table entries then, whatever they hold.
    if (ulFileCount > UPDATE_SIGN_MAX_FILE_NUM) return UPDATE_SIGN_UNSIGNABLE;
    const uint8_t* pucBlock = pucFront + UPDATE_SIGN_BLOCK_OFFSET;
    if (memcmp(pucBlock, UPDATE_SIGN_MAGIC, sizeof(UPDATE_SIGN_MAGIC)) != 0) {
        return UPDATE_SIGN_NONE;
    }
    // The struct has no padding, so this takes exactly 72 bytes.
    memcpy(pstBlock, pucBlock, sizeof(*pstBlock));
    return UPDATE_SIGN_PRESENT;
}

void UPDATE_FormatKeyId(const uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN],
                        char (&szText)[UPDATE_SIGN_KEY_ID_TEXT_SIZE]) {
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < UPDATE_SIGN_KEY_ID_LEN; ++i) {
        // The high half comes first: 0x1a gives '1', then 'a'.
        szText[2 * i] = kHex[aucKeyId[i] >> 4];
        szText[2 * i + 1] = kHex[aucKeyId[i] & 0xF];
    }
    szText[2 * UPDATE_SIGN_KEY_ID_LEN] = '\0';
}
