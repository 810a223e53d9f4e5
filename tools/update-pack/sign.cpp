/*
 * Signs a package by working on a copy and putting that copy in the package's place. Sign takes
 * the key file and package from the command line, SignPackage loads the secret key and makes the
 * copy, and SignCopy checks it and writes the signature block into it. Commit comes last, after
 * every check has passed.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "commands.h"
#include "key_file.h"
#include "options.h"
#include "output.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "package/update_sign_key.h"
#include "package_view.h"
#include "platform/owners.h"

namespace pack {

namespace {

// The signed package: the copy (taken from pszPkg into stOut) is read,
// judged and signed, so the signature covers exactly the bytes it will hold.
int SignCopy(const char* pszPkg, OutputFile* pstOut, const UPDATE_SIGN_KEY_TEXT_S& stKey) {
    InputFile stCopy;
    stCopy.sPath = pszPkg;
    if (fstat(pstOut->Fd(), &stCopy.stStat) != 0)
        return CannotRun("cannot read the copy of %s", pszPkg);
    // Inspect runs with its default bDigest, since both the checksum comparison and the signature
    // below need the full read.
    PackView stView = Inspect(pstOut->Fd(), stCopy);
    if (!stView.bReadable) return CannotRun("%s is not a package: %s", pszPkg, stView.sWhy.c_str());
    if (stView.stPass.enState == UPDATE_SIGN_UNSIGNABLE) {
        return Fail(
            "%s cannot be signed: its table of %lu entries reaches into the signature "
            "block (at most %lu entries)",
            pszPkg, static_cast<unsigned long>(stView.ulCount),
            static_cast<unsigned long>(UPDATE_SIGN_MAX_FILE_NUM));
    }
    // bReadable says only that both checksums exist, not that they agree, so they are compared
    // here before anything is signed.
    if (stView.ulStatedCrc != stView.ulComputedCrc) {
        return Fail("%s: the payload does not match the checksum of its head; not signed", pszPkg);
    }
    // Value-initialised, so members not filled below are written as zero.
    UPDATE_SIGN_BLOCK_S stBlock{};
    memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
    memcpy(stBlock.aucKeyId, stKey.aucKeyId, sizeof(stBlock.aucKeyId));
    if (UPDATE_SignCreate(stView.stPass, stKey.aucKey, stBlock.aucSignature) != 0) {
        return Fail("cannot sign %s", pszPkg);
    }
    if (!pstOut->WriteAt(&stBlock, sizeof(stBlock), UPDATE_SIGN_BLOCK_OFFSET)) {
        return kStatusCannotRun;
    }
    return kStatusOk;
}

int SignPackage(const char* pszKey, const char* pszPkg) {
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (!ReadKeyFile(pszKey, UPDATE_SIGN_KEY_SECRET, &stKey)) return kStatusCannotRun;
    // Taken now because the key is wiped before the final message prints its id.
    const std::string sKeyId = KeyIdText(stKey.aucKeyId);
    InputFile stInput;
    UniqueFd fd(OpenInput(pszPkg, &stInput));
    // The package is replaced by its signed copy: the same mode (and owner,
    // where this user may keep it), at the file a link names.
    UniqueMalloc<char> pszReal(fd ? realpath(pszPkg, nullptr) : nullptr);
    // Only a failed realpath is reported here; a failed open falls through to the next test, where
    // !fd stops the evaluation before the null pszReal is used.
    if (fd && !pszReal) {
        sodium_memzero(&stKey, sizeof(stKey));
        return CannotRun("cannot read %s: %s", pszPkg, strerror(errno));
    }
    OutputFile stOut;
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    if (!fd || !stOut.Open(pszReal.get(), stInput.stStat.st_mode & 07777, {}) ||
        !CopyFile(fd.get(), stInput, &stOut)) {
        sodium_memzero(&stKey, sizeof(stKey));
        return kStatusCannotRun;
    }
    if (fchown(stOut.Fd(), stInput.stStat.st_uid, stInput.stStat.st_gid) != 0) {
        // Not the owner's to give: the signed copy belongs to this user.
    }
    const int iStatus = SignCopy(pszPkg, &stOut, stKey);
    // Wiped before the status is looked at, so success and failure both leave no secret key in
    // stKey.
    sodium_memzero(&stKey, sizeof(stKey));
    if (iStatus != kStatusOk) return iStatus;
    if (!stOut.Commit()) return kStatusCannotRun;
    printf("%s: signed by key %s\n", pszPkg, sKeyId.c_str());
    return kStatusOk;
}

}  // namespace

int Sign(const Command& stCommand, int argc, char** argv) {
    static const OptionSpec kSpec[] = {{"key", true, 0}};
    ParsedWords stWords;
    int iStatus = kStatusOk;
    if (!ParseWords(stCommand, argc, argv, kSpec, 1, 1, 1, &stWords, &iStatus)) return iStatus;
    if (stWords.vOptions.empty()) return BadValue(stCommand, "the option --key is missing");
    // The last --key wins if several were collected.
    return SignPackage(stWords.vOptions.back().pszValue, stWords.vOperands[0]);
}

}  // namespace pack
