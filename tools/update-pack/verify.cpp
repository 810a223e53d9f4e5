#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "board_lines.h"
#include "commands.h"
#include "json_out.h"
#include "key_file.h"
#include "output.h"
#include "package/update_sign.h"
#include "package/update_sign_key.h"
#include "package_view.h"

namespace pack {

namespace {

// Exit statuses of verify.
enum VerifyStatus {
    kVerifyGood = 0,
    kVerifyBadCrc = 1,
    kVerifyNotPackage = 2,
    kVerifyUnsigned = 3,
    kVerifyBadSignature = 4,
    kVerifyOtherKey = 5,
};

}  // namespace

int Verify(int argc, char** argv) {
    const char* pszPubKey = nullptr;
    bool bJson = false;
    const char* pszPkg = nullptr;
    for (int i = 0; i < argc; ++i) {
        std::string_view sv(argv[i]);
        if (sv == "--json") {
            bJson = true;
        } else if (sv == "--pubkey" && i + 2 < argc) {
            pszPubKey = argv[++i];
        } else if (i == argc - 1) {
            pszPkg = argv[i];
        } else {
            return Usage();
        }
    }
    if (!pszPkg) return Usage();
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (pszPubKey && !ReadKeyFile(pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kVerifyNotPackage;
    }
    PackView stView = Inspect(pszPkg);
    if (!stView.bReadable) {
        ShowBoardLinesOnError();
        Fail("%s is not a readable package", pszPkg);
        return kVerifyNotPackage;
    }
    TakeBoardLines();
    bool bMatch = stView.ulStatedCrc == stView.ulComputedCrc;
    std::vector<std::string> vLines;
    vLines.push_back(std::string(pszPkg) + ": stated crc " + std::to_string(stView.ulStatedCrc) +
                     ", computed crc " + std::to_string(stView.ulComputedCrc) + ": " +
                     (bMatch ? "ok" : "MISMATCH"));

    int iStatus = kVerifyGood;
    const char* pszSignature = "not checked";
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE] = {0};
    if (pszPubKey) {
        const UPDATE_SIGN_PASS_S& stPass = stView.stPass;
        UPDATE_FormatKeyId(stKey.aucKeyId, szKeyId);
        if (stPass.enState != UPDATE_SIGN_PRESENT) {
            vLines.push_back(std::string(pszPkg) + ": signature " + DescribeSignature(stView));
            iStatus = kVerifyUnsigned;
            pszSignature = "unsigned";
        } else if (memcmp(stPass.stBlock.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) != 0) {
            vLines.push_back(std::string(pszPkg) + ": signature of " + DescribeSignature(stView) +
                             ", not of key " + szKeyId);
            iStatus = kVerifyOtherKey;
            pszSignature = "other key";
        } else if (UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucKey) != 0) {
            vLines.push_back(std::string(pszPkg) + ": signature of key " + szKeyId + ": BAD");
            iStatus = kVerifyBadSignature;
            pszSignature = "bad";
        } else {
            vLines.push_back(std::string(pszPkg) + ": signature of key " + szKeyId + ": ok");
            pszSignature = "good";
        }
    }
    // A payload that does not match its head is the first fault to mend.
    if (!bMatch) iStatus = kVerifyBadCrc;
    if (bJson) {
        JsonObject o;
        o.Str("package", pszPkg).Num("stated_crc", stView.ulStatedCrc);
        o.Num("computed_crc", stView.ulComputedCrc).Bool("crc_ok", bMatch);
        o.Str("signature", pszSignature);
        if (pszPubKey) {
            o.Str("key", szKeyId);
        } else {
            o.Null("key");
        }
        o.Num("status", iStatus);
        printf("%s\n", o.Text().c_str());
    } else {
        for (const std::string& sLine : vLines) printf("%s\n", sLine.c_str());
    }
    return iStatus;
}

}  // namespace pack
