// The update worker: fetches and judges the package, keeps the boot
// environment consistent, and has the requested images written (or, for a
// check-only request, only verifies the package checksum). Its outcome
// reaches the main thread only through the progress state.
#pragma once

#include <stdint.h>

struct UPDATE_PARAM_S;

// The thread body. Reads the request record, never writes it.
void UPDATE_LoadUpdate(UPDATE_PARAM_S* pstParam);
