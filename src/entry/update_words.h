// The command-line words of a handed-over request: the image mask, the
// options and the extra words a second copy of the tool is started with.
// The mirror of the option parser, used by the run flow's hand-over and by
// the installation's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/update_records.h"

// Append command-line words to the text in pszOut (ulOutSize bytes), cutting
// what does not fit. The array forms take the size from the buffer.
// UPDATE_EncodeRelaunchPara: the image word of the mask without bit 6 (none
// for a mask without a word of its own), "-f " when forced, "-w " when not
// rebooting, "-check " for a check-only request, then the extra words.
void UPDATE_EncodeUpdateType(uint32_t ulMask, int32_t bNoDefault, char* pszOut, size_t ulOutSize);
void UPDATE_EncodeOptions(uint32_t usForce, uint32_t usReboot, char* pszOut, size_t ulOutSize);
void UPDATE_EncodeRelaunchPara(const UPDATE_PARAM_S* pstParam, const char* pszExtra, char* pszOut,
                               size_t ulOutSize);

template <size_t N>
void UPDATE_EncodeUpdateType(uint32_t ulMask, int32_t bNoDefault, char (&szOut)[N]) {
    UPDATE_EncodeUpdateType(ulMask, bNoDefault, szOut, N);
}
template <size_t N>
void UPDATE_EncodeOptions(uint32_t usForce, uint32_t usReboot, char (&szOut)[N]) {
    UPDATE_EncodeOptions(usForce, usReboot, szOut, N);
}
template <size_t N>
void UPDATE_EncodeRelaunchPara(const UPDATE_PARAM_S* pstParam, const char* pszExtra,
                               char (&szOut)[N]) {
    UPDATE_EncodeRelaunchPara(pstParam, pszExtra, szOut, N);
}
