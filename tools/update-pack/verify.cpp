/*
 * Checks a package's checksum and, when a public key is given, its signature. Verify reads the
 * package once into a PackView, and the later steps work from that view. They collect status,
 * signature word and text lines in a Verdict, which is then printed either as lines or as one JSON
 * object; the exit status is the same in both forms.
 */
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "json_out.h"
#include "key_file.h"
#include "options.h"
#include "output.h"
#include "package_view.h"

namespace pack {

namespace {

// The defaults describe a run without a key: JudgeKey is then not called, and the signature stays
// "not checked".
struct Verdict {
    int iStatus = kStatusOk;
    bool bCrcOk = false;
    const char* pszSignature = "not checked";
    std::vector<std::string> vLines;
};

// The signature against the key given; its line and status.
void JudgeKey(const char* pszPkg, const PackView& stView, const UPDATE_SIGN_KEY_TEXT_S& stKey,
              Verdict* pstVerdict) {
    const std::string sGiven = KeyIdText(stKey.aucKeyId);
    const std::string sPkg(pszPkg);
    const SignVerdict enVerdict = JudgeSignature(stView.stPass, stKey);
    pstVerdict->pszSignature = SignVerdictWord(enVerdict);
    switch (enVerdict) {
        case SignVerdict::kUnsigned:
            pstVerdict->vLines.push_back(sPkg + ": not signed (signature " +
                                         DescribeSignature(stView) + ")");
            pstVerdict->iStatus = kStatusUnsigned;
            break;
        case SignVerdict::kOtherKey:
            pstVerdict->vLines.push_back(sPkg + ": signature of " + DescribeSignature(stView) +
                                         ", not of key " + sGiven);
            pstVerdict->iStatus = kStatusOtherKey;
            break;
        case SignVerdict::kBad:
            pstVerdict->vLines.push_back(sPkg + ": signature of key " + sGiven + ": BAD");
            pstVerdict->iStatus = kStatusBadSignature;
            break;
        // The status is left at kStatusOk from the Verdict's default.
        case SignVerdict::kGood:
            pstVerdict->vLines.push_back(sPkg + ": signature of key " + sGiven + ": ok");
            break;
    }
}

// Without a given key, "signature" can read "not checked" while "key" still names the signer,
// because the id comes from the package's own block.
void PrintVerifyJson(const char* pszPkg, const PackView& stView, const Verdict& stVerdict,
                     const UPDATE_SIGN_KEY_TEXT_S* pstKey) {
    Json o;
    SetText(&o, "package", pszPkg);
    o["stated_crc"] = stView.ulStatedCrc;
    o["computed_crc"] = stView.ulComputedCrc;
    o["crc_ok"] = stVerdict.bCrcOk;
    o["signature"] = stVerdict.pszSignature;
    // The signer's key id, whatever key was given (null when unsigned).
    o["key"] = stView.stPass.enState == UPDATE_SIGN_PRESENT
                   ? Json(KeyIdText(stView.stPass.stBlock.aucKeyId))
                   : Json(nullptr);
    o["given_key"] = pstKey ? Json(KeyIdText(pstKey->aucKeyId)) : Json(nullptr);
    o["status"] = stVerdict.iStatus;
    PrintJson(o);
}

}  // namespace

int Verify(const Command& stCommand, int argc, char** argv) {
    // The enumerators are compared with ulIndex, so they must keep the order of the rows in kSpec.
    enum { kPubKey, kJson };
    static const OptionSpec kSpec[] = {{"pubkey", true, 0}, {"json", false, 0}};
    ParsedWords stWords;
    int iStatus = kStatusOk;
    if (!ParseWords(stCommand, argc, argv, kSpec, 2, 1, 1, &stWords, &iStatus)) return iStatus;
    const char* pszPubKey = nullptr;
    bool bJson = false;
    for (const ParsedWords::Option& st : stWords.vOptions) {
        if (st.ulIndex == kPubKey) pszPubKey = st.pszValue;
        if (st.ulIndex == kJson) bJson = true;
    }
    const char* pszPkg = stWords.vOperands[0];
    // Stays unset without --pubkey, so each later use is guarded by pszPubKey.
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (pszPubKey && !ReadKeyFile(pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kStatusCannotRun;
    }
    InputFile stInput;
    PackView stView;
    // Passing false asks for bReadable rather than just a table, so both checksums are present for
    // the comparison below.
    if (ReadPackage(pszPkg, false, &stInput, &stView) != 0) return kStatusCannotRun;
    Verdict stVerdict;
    stVerdict.bCrcOk = stView.ulStatedCrc == stView.ulComputedCrc;
    stVerdict.vLines.push_back(std::string(pszPkg) + ": stated crc " +
                               std::to_string(stView.ulStatedCrc) + ", computed crc " +
                               std::to_string(stView.ulComputedCrc) + ": " +
                               (stVerdict.bCrcOk ? "ok" : "MISMATCH"));
    // Must run before the checksum test, which overrides its status: an unsigned package with a
    // wrong checksum exits with 1, not 3, though the signature line is still printed.
    if (pszPubKey) JudgeKey(pszPkg, stView, stKey, &stVerdict);
    // A payload that does not match its head is the first fault to mend.
    if (!stVerdict.bCrcOk) stVerdict.iStatus = kStatusFails;
    if (bJson) {
        PrintVerifyJson(pszPkg, stView, stVerdict, pszPubKey ? &stKey : nullptr);
    } else {
        for (const std::string& sLine : stVerdict.vLines) printf("%s\n", sLine.c_str());
    }
    return stVerdict.iStatus;
}

}  // namespace pack
