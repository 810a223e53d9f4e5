// The update run: from the parsed command line to the exit status.
#pragma once

#include <stdint.h>

struct UPDATE_PARAM_S;

// Runs the update tool on its own command line (argument 0 is the program
// name); pszExtra is the entry's cleared 512-byte extra-words buffer.
int32_t UPDATE_Run(int32_t argc, char* argv[], char* pszExtra);

// Logs the start of a run: the command line with any password value masked,
// and the request's transfer settings (password masked) to the log only.
void UPDATE_ReportStart(int32_t argc, char* argv[], const UPDATE_PARAM_S* pstParam);
