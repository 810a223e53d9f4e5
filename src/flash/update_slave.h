// The slave board update: the slave kernel, program and boot loader written
// from the same package, where the storage kind has partitions for them.
#pragma once

#include "entry/update_records.h"

// Writes the requested slave images of the pass. 0 when every step was
// skipped or written; otherwise the non-zero result of the first failed write.
[[nodiscard]] int UPDATE_UpdateSlave(const UPDATE_TYPE_REQ_S* pstReq);
