/*
 * Writes a signing key as its one-line text, encoding base64 in groups of three bytes.
 */
#include "package/update_sign_key.h"

std::string UPDATE_FormatKeyText(UPDATE_SIGN_KEY_KIND_E enKind,
                                 const uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN],
                                 const uint8_t* pucKey) {
    const std::string_view svAlphabet = update_sign_key_detail::kAlphabet;
    char szId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(aucKeyId, szId);
    std::string sText(UPDATE_SignKeyWord(enKind));
    sText += ' ';
    sText += szId;
    sText += ' ';
    const size_t ulLen = UPDATE_SignKeyLen(enKind);
    for (size_t ulPos = 0; ulPos < ulLen; ulPos += 3) {
        size_t ulHave = ulLen - ulPos < 3 ? ulLen - ulPos : 3;
        uint32_t ulGroup = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Missing bytes count as zero, because the reader rejects unused bits that are set.
            ulGroup = (ulGroup << 8) | (k < ulHave ? pucKey[ulPos + k] : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            // A group of n bytes gives n + 1 symbols: a 32-byte key ends with 2 bytes, so three
            // symbols and one '='.
            sText += k <= ulHave ? svAlphabet[(ulGroup >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    sText += '\n';
    return sText;
}
