// The form of a tool without signing keys: the payload checksum is the only
// test a package passes.
#include "package/update_authentic.h"

#include "entry/update_log.h"
#include "entry/update_records.h"
#include "package/update_pack.h"
#include "package/update_snapshot.h"

bool UPDATE_SignRequired() {
    return false;
}

int UPDATE_CheckPackage(uint32_t ulHeadCrc, const char* pszBinFile, bool bCheckCrc) {
    if (!bCheckCrc || UPDATE_CheckPackCrc(ulHeadCrc, pszBinFile) == 0) return 0;
    UPDATE_LOG("update check crc failed.\n");
    return UPDATE_ERR_BAD_CRC;
}

int UPDATE_TakeSnapshot(const char* pszBinFile, bool bDownloaded, UPDATE_Snapshot* pstSnap) {
    (void)bDownloaded;
    pstSnap->TakeOver(pszBinFile);
    return 0;
}
