// The per-type update entry: splits a request into installation passes (one
// combined "All.bin" pass, then one pass per further type) and runs each
// through the installation sequence, restoring the package's name when a
// pass's hand-over left it linked under a second name.
#pragma once

#include <stdint.h>

#include "package/update_image.h"

struct UPDATE_TYPE_REQ_S;
class UPDATE_PassEffects;

// One pass as planned: its image mask before completion and its name.
struct UPDATE_PASS_S {
    uint32_t ulType;
    const char* pszTypeName;
};

// The combined pass plus one pass per image type.
constexpr uint32_t UPDATE_PASS_MAX = 1 + UPDATE_IMAGE_NUM;

constexpr const char* UPDATE_ALL_PASS_NAME = "All.bin";

// The passes of a request, in the order they run. ulUpdateType is the
// request's image mask (bit 6 is ignored), ulImageMask the layout's.
// Returns the number of passes stored in astPass.
uint32_t UPDATE_PlanPasses(uint32_t ulUpdateType, uint32_t ulImageMask,
                           UPDATE_PASS_S (&astPass)[UPDATE_PASS_MAX]);

// The mask a pass is installed with: the combined pass narrowed to the
// layout's share of the "all" set, plus bit 6 when the request carries it.
uint32_t UPDATE_CompletePassMask(uint32_t ulType, uint32_t ulImageMask, uint32_t ulUpdateType);

// Runs every pass of the request through fx: 0, or the result of the first
// failed pass ("update %s failed! ulRet=%d\n").
[[nodiscard]] int UPDATE_RunPasses(UPDATE_PassEffects& fx, UPDATE_TYPE_REQ_S* pstReq);

// Runs one pass (ulType and pszTypeName set) through fx: completes its mask,
// installs it, and ends it (the board renames the pass's hard link back
// onto the package's name).
[[nodiscard]] int UPDATE_RunOneType(UPDATE_PassEffects& fx, UPDATE_TYPE_REQ_S* pstReq);

// UPDATE_RunPasses and UPDATE_RunOneType with the board's effects.
[[nodiscard]] int UPDATE_UpdateByType(UPDATE_TYPE_REQ_S* pstReq);
[[nodiscard]] int UPDATE_UpdateOneType(UPDATE_TYPE_REQ_S* pstReq);
