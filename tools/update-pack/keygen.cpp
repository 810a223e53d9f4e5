/*
 * Makes a signing key pair and stores it as two text files that appear together or not at all.
 * MakeKeyPair writes the secret file first and takes it back if the public one fails. The secret
 * is wiped from memory as soon as its next form exists or is written.
 */
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "commands.h"
#include "options.h"
#include "output.h"
#include "package/update_sign.h"
#include "package/update_sign_key.h"

namespace pack {

namespace {

// The text whole under a name nothing had (never over an existing file).
bool WriteNewFile(const std::string& sPath, const std::string& sText, mode_t uMode) {
    // Without inputs the list stays empty. On a failed step the destructor of stOut removes the
    // temporary file.
    OutputFile stOut;
    return stOut.Open(sPath.c_str(), uMode, {}) && stOut.Write(sText.data(), sText.size()) &&
           stOut.CommitNew();
}

int MakeKeyPair(const char* pszName) {
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
    if (UPDATE_SignKeyPair(aucPublic, aucSecret) != 0) return Fail("cannot make a key pair");
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    std::string sSecret = UPDATE_FormatKeyText(UPDATE_SIGN_KEY_SECRET, aucKeyId, aucSecret);
    sodium_memzero(aucSecret, sizeof(aucSecret));
    const std::string sName(pszName);
    const bool bOk = WriteNewFile(sName + ".key", sSecret, 0600);
    // Wiped before bOk is tested, so a failed write clears the text too.
    sodium_memzero(&sSecret[0], sSecret.size());
    if (!bOk) return kStatusCannotRun;
    if (!WriteNewFile(sName + ".pub",
                      UPDATE_FormatKeyText(UPDATE_SIGN_KEY_PUBLIC, aucKeyId, aucPublic), 0644)) {
        // This can only remove the file made a moment ago: CommitNew fails on a name already in
        // use, and then this point is not reached.
        unlink((sName + ".key").c_str());
        return kStatusCannotRun;
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(aucKeyId, szKeyId);
    printf("%s.key, %s.pub: key %s\n", pszName, pszName, szKeyId);
    return kStatusOk;
}

}  // namespace

int Keygen(const Command& stCommand, int argc, char** argv) {
    ParsedWords stWords;
    int iStatus = kStatusOk;
    if (!ParseWords(stCommand, argc, argv, nullptr, 0, 1, 1, &stWords, &iStatus)) return iStatus;
    return MakeKeyPair(stWords.vOperands[0]);
}

}  // namespace pack
