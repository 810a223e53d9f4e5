#define UPDATE_MODULE "update_comm"

#include "package/update_comm.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "entry/update_records.h"
#include "entry/update_tmp_names.h"
#include "flash/update_layout.h"
#include "package/update_install.h"

uint32_t UPDATE_PlanPasses(uint32_t ulUpdateType, uint32_t ulImageMask,
                           UPDATE_PASS_S (&astPass)[UPDATE_PASS_MAX]) {
    uint32_t ulMask = ulUpdateType & ~UPDATE_ImageBit(UPDATE_IMAGE_UPDATE);
    uint32_t ulNum = 0;
    // The combined pass: the mask holds exactly those of the "all" types
    // that the layout supports.
    if (UPDATE_CoversAllSet(ulImageMask, ulMask)) {
        ulMask &= ~UPDATE_MASK_ALL;
        astPass[ulNum++] = UPDATE_PASS_S{UPDATE_MASK_ALL, UPDATE_ALL_PASS_NAME};
    }
    for (uint32_t ulImage = 0; ulImage < UPDATE_IMAGE_NUM; ++ulImage) {
        if ((ulMask & UPDATE_ImageBit(ulImage)) == 0) continue;
        astPass[ulNum++] = UPDATE_PASS_S{UPDATE_ImageBit(ulImage), g_apszImageName[ulImage]};
    }
    return ulNum;
}

uint32_t UPDATE_CompletePassMask(uint32_t ulType, uint32_t ulImageMask, uint32_t ulUpdateType) {
    if (ulType == UPDATE_MASK_ALL) ulType = ulImageMask & UPDATE_MASK_ALL;
    if (ulUpdateType & UPDATE_ImageBit(UPDATE_IMAGE_UPDATE)) {
        ulType |= UPDATE_ImageBit(UPDATE_IMAGE_UPDATE);
    }
    return ulType;
}

int UPDATE_CreateLink(UPDATE_LINK_S* pstLink) {
    if (link(pstLink->szTarget, pstLink->szLink) != 0) {
        int iErr = errno;
        UPDATE_LOG("failed to create hard link %s for %s, error %s\n", pstLink->szLink,
                   pstLink->szTarget, strerror(iErr));
        return -1;
    }
    UPDATE_LOG_ONLY("create hard link %s success\n", pstLink->szLink);
    return 0;
}

namespace {

// The handed-over tool may have removed the package at its end; the link it
// was kept under takes the package's name again. When the tool left the
// package in place, both names denote the same file and rename() keeps them
// both: the second name is then removed, so that no copy of the package
// stays behind in RAM and no stale link blocks the next pass.
void RestoreLink(const UPDATE_LINK_S& stLink) {
    if (rename(stLink.szLink, stLink.szTarget) != 0) {
        int iErr = errno;
        UPDATE_LOG("failed to rename %s to %s, error: %s\n", stLink.szLink, stLink.szTarget,
                   strerror(iErr));
        return;
    }
    struct stat stLinkStat {};
    struct stat stTargetStat {};
    if (lstat(stLink.szLink, &stLinkStat) == 0 && stat(stLink.szTarget, &stTargetStat) == 0 &&
        stLinkStat.st_dev == stTargetStat.st_dev && stLinkStat.st_ino == stTargetStat.st_ino) {
        (void)UPDATE_TmpRemoveAt(stLink.szLink);
    }
}

}  // namespace

void UPDATE_BoardPassEffects::EndPass(const UPDATE_LINK_S& stLink) {
    if (stLink.ulLinked == 1) RestoreLink(stLink);
}

int UPDATE_RunOneType(UPDATE_PassEffects& fx, UPDATE_TYPE_REQ_S* pstReq) {
    UPDATE_LINK_S stLink{};
    pstReq->ulType = UPDATE_CompletePassMask(pstReq->ulType, g_pstPartLayout->ulImageMask,
                                             pstReq->pstParam->usUpdateType);
    int iRet = UPDATE_RunPass(fx, pstReq, &stLink);
    fx.EndPass(stLink);
    return iRet;
}

int UPDATE_UpdateOneType(UPDATE_TYPE_REQ_S* pstReq) {
    UPDATE_BoardPassEffects stBoard;
    return UPDATE_RunOneType(stBoard, pstReq);
}

int UPDATE_UpdateByType(UPDATE_TYPE_REQ_S* pstReq) {
    UPDATE_BoardPassEffects stBoard;
    return UPDATE_RunPasses(stBoard, pstReq);
}

int UPDATE_RunPasses(UPDATE_PassEffects& fx, UPDATE_TYPE_REQ_S* pstReq) {
    UPDATE_PASS_S astPass[UPDATE_PASS_MAX];
    uint32_t ulNum =
        UPDATE_PlanPasses(pstReq->pstParam->usUpdateType, g_pstPartLayout->ulImageMask, astPass);
    for (uint32_t i = 0; i < ulNum; ++i) {
        pstReq->ulType = astPass[i].ulType;
        pstReq->pszTypeName = astPass[i].pszTypeName;
        int iRet = UPDATE_RunOneType(fx, pstReq);
        if (iRet != 0) {
            UPDATE_LOG("update %s failed! ulRet=%d\n", astPass[i].pszTypeName, iRet);
            return iRet;
        }
    }
    return 0;
}
