// The update worker: fetches and judges the package, keeps the boot
// environment consistent, and has the requested images written (or, for a
// check-only request, only verifies the package checksum). Its outcome
// reaches the main thread only through the progress state.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct UPDATE_PARAM_S;

// The record of the last full update, rewritten after each one.
constexpr const char* UPDATE_RECORD_PATH = "/var/runtime/log/update_record.log";
// Appends the date to the record.
constexpr const char* UPDATE_RECORD_DATE_CMD = "date>>/var/runtime/log/update_record.log";

// The thread body. Reads the request record, never writes it.
void UPDATE_LoadUpdate(UPDATE_PARAM_S* pstParam);

// Writes the two version lines of the update record to pstFile and flushes.
// 0, or -1 when the write failed.
int32_t UPDATE_WriteRecordLines(FILE* pstFile, const char* pszPrevVersion,
                                const char* pszNewVersion);

// Writes the update record for a package of version pszNewVersion: the
// device's inner version, the package's version and the date. Skipped (with
// a console line) when the file cannot be opened.
void UPDATE_WriteUpdateRecord(const char* pszNewVersion);
