/*
 * Runs one update request from start to end on the calling thread and turns the result into
 * progress state. The board effects and the run record live just for the call of UPDATE_RunFlow;
 * after that a non-zero code is reported as a failure and a finished run as complete.
 */
#include "entry/update_worker.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "acquire/update_fetch.h"
#include "entry/update_board_effects.h"
#include "entry/update_cmd.h"
#include "entry/update_confirm.h"
#include "entry/update_flow.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_progress.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_authentic.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package/update_snapshot.h"
#include "platform/owners.h"
#include "platform/text.h"

void UPDATE_LoadUpdate(UPDATE_PARAM_S* pstParam) {
    int32_t lRet = UPDATE_OK;
    bool bDone = false;
    {
        // The record and the effects (the keyed copy) go before the outcome
        // is reported, as the worker's buffers always did.
        UPDATE_BoardRunEffects stBoard;
        UPDATE_RUN_RECORD_S stRec;
        lRet = UPDATE_RunFlow(pstParam, stBoard, &stRec);
        // Copied out because stRec ends with this block.
        bDone = stRec.bDone;
    }
    if (lRet != 0) {
        UPDATE_ReportFail(lRet);
    } else if (bDone) {
        // A run that returns 0 without bDone set reports nothing here, neither failure nor
        // completion.
        UPDATE_SetProgress(0, 0, 1);
    }
}
