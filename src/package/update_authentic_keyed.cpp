// The form of a tool built with signing keys: the checksum and the signature
// of a package, from one read of it. Linked only into such tools (see
// update_authentic.h); its definitions replace those of the default form.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "entry/update_records.h"
#include "package/update_authentic.h"
#include "package/update_pack.h"
#include "package/update_sign.h"
#include "package/update_snapshot.h"
#include "platform/owners.h"

namespace {

// 0 when one of the built-in keys with the block's key id made the
// signature; -4 after the message that says which test failed.
int CheckSignature(const UPDATE_SIGN_PASS_S& stPass, const char* pszBinFile) {
    if (stPass.enState != UPDATE_SIGN_PRESENT) {
        UPDATE_LOG("update package %s is not signed.\n", pszBinFile);
        return UPDATE_ERR_BAD_CRC;
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(stPass.stBlock.aucKeyId, szKeyId);
    bool bKnown = false;
    for (uint32_t i = 0; i < g_ulSignKeyNum; ++i) {
        uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
        UPDATE_SignKeyId(g_astSignKeys[i].aucKey, aucKeyId);
        if (memcmp(aucKeyId, stPass.stBlock.aucKeyId, sizeof(aucKeyId)) != 0) continue;
        bKnown = true;
        if (UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, g_astSignKeys[i].aucKey) == 0) {
            UPDATE_LOG_ONLY("update package %s signed by key %s.\n", pszBinFile, szKeyId);
            return 0;
        }
    }
    if (!bKnown) {
        UPDATE_LOG("update package %s is signed by unknown key %s.\n", pszBinFile, szKeyId);
    } else {
        UPDATE_LOG("update package %s has a bad signature of key %s.\n", pszBinFile, szKeyId);
    }
    return UPDATE_ERR_BAD_CRC;
}

// The lines of a check whose read failed.
int ReadFailed() {
    UPDATE_LOG_ONLY("Count crc failed!\n");
    UPDATE_LOG("%s", UPDATE_CRC_FAILED_MSG);
    return UPDATE_ERR_BAD_CRC;
}

// Where the snapshot's bytes come from: the one descriptor of the package,
// and whether the file behind it is the snapshot itself (read in place) or
// is copied into it.
struct SOURCE_S {
    UniqueFd fd;
    bool bInPlace = false;
};

bool SameFile(const struct stat& stA, const struct stat& stB) {
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

int OpenFailed() {
    UPDATE_LOG("Get version failed (error %s)\n", strerror(errno));
    return UPDATE_ERR;
}

// A download in "/tmp" goes into the private directory by its name first;
// from there on nobody else reaches it by a name. It is the snapshot only
// when no other writer can hold it open: a regular file with one name,
// root's, writable by nobody else. Otherwise the name goes and its bytes
// are copied.
int OpenDownload(const char* pszBinFile, UPDATE_Snapshot* pstSnap, SOURCE_S* pstSrc) {
    if (rename(pszBinFile, pstSnap->Path()) != 0) return OpenFailed();
    pstSrc->fd.reset(open(pstSnap->Path(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!pstSrc->fd) return OpenFailed();
    struct stat stName {};
    struct stat stOpen {};
    pstSrc->bInPlace = lstat(pstSnap->Path(), &stName) == 0 &&
                       fstat(pstSrc->fd.get(), &stOpen) == 0 && S_ISREG(stName.st_mode) &&
                       SameFile(stName, stOpen) && UPDATE_IsRootOnlyFile(stOpen, 1);
    if (!pstSrc->bInPlace) (void)unlink(pstSnap->Path());
    return 0;
}

// The snapshot of the tool that handed over: read where it lies when the
// opened file still is what the names showed, copied otherwise.
int OpenPrivate(const char* pszBinFile, UPDATE_Snapshot* pstSnap, SOURCE_S* pstSrc) {
    pstSrc->fd.reset(open(pszBinFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!pstSrc->fd) return OpenFailed();
    struct stat stOpen {};
    pstSrc->bInPlace = fstat(pstSrc->fd.get(), &stOpen) == 0 && UPDATE_IsRootOnlyFile(stOpen, 2);
    if (pstSrc->bInPlace) {
        pstSnap->TakeOver(pszBinFile);
        return 0;
    }
    return pstSnap->MakeDir();
}

}  // namespace

bool UPDATE_SignRequired() {
    return true;
}

int UPDATE_CheckPackage(uint32_t ulHeadCrc, const char* pszBinFile, bool bCheckCrc) {
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd) {
        UPDATE_LOG_ONLY("open file %s failed!\n", pszBinFile);
        UPDATE_LOG("%s", UPDATE_CRC_FAILED_MSG);
        return UPDATE_ERR_BAD_CRC;
    }
    UPDATE_SIGN_PASS_S stPass;
    if (UPDATE_SignDigest(fd.get(), &stPass) != 0) {
        UPDATE_LOG_ONLY("Count crc failed!\n");
        UPDATE_LOG("%s", UPDATE_CRC_FAILED_MSG);
        return UPDATE_ERR_BAD_CRC;
    }
    fd.reset();
    if (bCheckCrc) {
        UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n",
                        static_cast<unsigned>(ulHeadCrc), static_cast<unsigned>(stPass.ulCrc));
        if (stPass.ulCrc != ulHeadCrc) {
            UPDATE_LOG("%s", UPDATE_CRC_FAILED_MSG);
            return UPDATE_ERR_BAD_CRC;
        }
    }
    return CheckSignature(stPass, pszBinFile);
}

int UPDATE_TakeSnapshot(const char* pszBinFile, bool bDownloaded, UPDATE_Snapshot* pstSnap) {
    SOURCE_S stSrc;
    int iRet = 0;
    if (bDownloaded) {
        iRet = pstSnap->MakeDir();
        if (iRet == 0) iRet = OpenDownload(pszBinFile, pstSnap, &stSrc);
    } else if (UPDATE_IsPrivatePackage(pszBinFile)) {
        iRet = OpenPrivate(pszBinFile, pstSnap, &stSrc);
    } else {
        stSrc.fd.reset(open(pszBinFile, O_RDONLY | O_CLOEXEC));
        iRet = stSrc.fd ? pstSnap->MakeDir() : OpenFailed();
    }
    if (iRet != 0) return iRet;

    UPDATE_SIGN_PASS_S stPass;
    if (stSrc.bInPlace) {
        if (UPDATE_SignDigest(stSrc.fd.get(), &stPass) != 0) return ReadFailed();
    } else {
        // Created here, by this process only: nobody else can have it open.
        UniqueFd fdCopy(open(pstSnap->Path(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
        if (!fdCopy) {
            UPDATE_LOG("update snapshot %s of %s failed, error: %s\n", pstSnap->Path(), pszBinFile,
                       strerror(errno));
            return UPDATE_ERR;
        }
        if (UPDATE_SignDigestCopy(stSrc.fd.get(), fdCopy.get(), &stPass) != 0) return ReadFailed();
        if (close(fdCopy.release()) != 0) {
            UPDATE_LOG("update snapshot %s of %s failed, error: %s\n", pstSnap->Path(), pszBinFile,
                       strerror(errno));
            return UPDATE_ERR;
        }
    }
    UPDATE_LOG_ONLY("update package %s %s %s.\n", pszBinFile,
                    stSrc.bInPlace ? "taken as" : "copied to", pstSnap->Path());
    pstSnap->SetCrc(stPass.ulCrc);
    return CheckSignature(stPass, pszBinFile);
}
