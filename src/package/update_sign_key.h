// The text form of a signing key, one line:
//
//     nvr-update-public-key 1a2b3c4d <base64 of the 32-byte Ed25519 public key>
//     nvr-update-secret-key 1a2b3c4d <base64 of the 64-byte Ed25519 secret key>
//
// The second word is the key id (the first bytes of SHA-512 of the public
// key, as in a package's signature block), so a person can match a key file
// with what `update-pack info` shows. The reader is constexpr: the public
// keys built into the tool are decoded by the compiler, and a malformed key
// file fails the build instead of the board.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "package/update_sign_block.h"

enum UPDATE_SIGN_KEY_KIND_E { UPDATE_SIGN_KEY_PUBLIC, UPDATE_SIGN_KEY_SECRET };

constexpr std::string_view UPDATE_SIGN_PUBLIC_WORD = "nvr-update-public-key";
constexpr std::string_view UPDATE_SIGN_SECRET_WORD = "nvr-update-secret-key";

struct UPDATE_SIGN_KEY_TEXT_S {
    bool bOk = false;
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN] = {};
    uint8_t aucKey[UPDATE_SIGN_SECRET_KEY_LEN] = {};  // a public key uses the first 32
};

namespace update_sign_key_detail {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int Base64Value(char c) {
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        if (kAlphabet[i] == c) return static_cast<int>(i);
    }
    return -1;
}

constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr size_t Base64Len(size_t ulBytes) {
    return (ulBytes + 2) / 3 * 4;
}

// Decodes exactly ulBytes bytes from their padded base64 text; false for any
// other text, including one whose unused bits are not zero (so every key has
// exactly one text).
constexpr bool DecodeBase64(std::string_view sv, uint8_t* pucOut, size_t ulBytes) {
    if (sv.size() != Base64Len(ulBytes)) return false;
    size_t ulOut = 0;
    for (size_t ulPos = 0; ulPos < sv.size(); ulPos += 4) {
        uint32_t ulGroup = 0;
        size_t ulHave = 0;  // bytes this group carries
        for (size_t k = 0; k < 4; ++k) {
            char c = sv[ulPos + k];
            int iValue = Base64Value(c);
            size_t ulLeft = ulBytes - ulOut;
            bool bPadAllowed = ulLeft < 3 && k >= ulLeft + 1;
            if (bPadAllowed) {
                if (c != '=') return false;
                iValue = 0;
            } else {
                if (iValue < 0) return false;
                ++ulHave;
            }
            ulGroup = (ulGroup << 6) | static_cast<uint32_t>(iValue);
        }
        size_t ulGive = ulHave - 1;  // 4 symbols give 3 bytes, 3 give 2, 2 give 1
        uint8_t aucGroup[3] = {static_cast<uint8_t>(ulGroup >> 16),
                               static_cast<uint8_t>(ulGroup >> 8), static_cast<uint8_t>(ulGroup)};
        for (size_t k = ulGive; k < 3; ++k) {
            if (aucGroup[k] != 0) return false;
        }
        for (size_t k = 0; k < ulGive; ++k) pucOut[ulOut++] = aucGroup[k];
    }
    return ulOut == ulBytes;
}

}  // namespace update_sign_key_detail

constexpr size_t UPDATE_SignKeyLen(UPDATE_SIGN_KEY_KIND_E enKind) {
    return enKind == UPDATE_SIGN_KEY_PUBLIC ? UPDATE_SIGN_PUBLIC_KEY_LEN
                                            : UPDATE_SIGN_SECRET_KEY_LEN;
}

constexpr std::string_view UPDATE_SignKeyWord(UPDATE_SIGN_KEY_KIND_E enKind) {
    return enKind == UPDATE_SIGN_KEY_PUBLIC ? UPDATE_SIGN_PUBLIC_WORD : UPDATE_SIGN_SECRET_WORD;
}

// Reads a key text of the given kind: the word, one blank, the 8-digit key
// id, one blank, the base64 key, and at most one line end. bOk false for
// anything else. The key id is taken as written; the callers that can hash
// compare it with the key.
constexpr UPDATE_SIGN_KEY_TEXT_S UPDATE_ParseKeyText(std::string_view sv,
                                                     UPDATE_SIGN_KEY_KIND_E enKind) {
    namespace d = update_sign_key_detail;
    UPDATE_SIGN_KEY_TEXT_S st{};
    if (!sv.empty() && sv.back() == '\n') sv.remove_suffix(1);
    const std::string_view svWord = UPDATE_SignKeyWord(enKind);
    const size_t ulKeyLen = UPDATE_SignKeyLen(enKind);
    const size_t ulIdText = 2 * UPDATE_SIGN_KEY_ID_LEN;
    if (sv.size() != svWord.size() + 1 + ulIdText + 1 + d::Base64Len(ulKeyLen)) return st;
    if (sv.substr(0, svWord.size()) != svWord || sv[svWord.size()] != ' ') return st;
    std::string_view svId = sv.substr(svWord.size() + 1, ulIdText);
    for (size_t i = 0; i < UPDATE_SIGN_KEY_ID_LEN; ++i) {
        int iHigh = d::HexValue(svId[2 * i]);
        int iLow = d::HexValue(svId[2 * i + 1]);
        if (iHigh < 0 || iLow < 0) return st;
        st.aucKeyId[i] = static_cast<uint8_t>(iHigh * 16 + iLow);
    }
    if (sv[svWord.size() + 1 + ulIdText] != ' ') return st;
    if (!d::DecodeBase64(sv.substr(svWord.size() + 2 + ulIdText), st.aucKey, ulKeyLen)) return st;
    st.bOk = true;
    return st;
}

// The text of a key (with its line end), the form UPDATE_ParseKeyText reads.
std::string UPDATE_FormatKeyText(UPDATE_SIGN_KEY_KIND_E enKind,
                                 const uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN],
                                 const uint8_t* pucKey);
