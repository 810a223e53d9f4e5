// The single-image path: one bare image file (kernel, program, ActiveX, boot
// loader or a slave-board image) fetched by TFTP or FTP, or taken where it
// lies, and written whole into its partition. No package, no version check,
// no checksum, no boot-environment handling.
#pragma once

#include <stdint.h>

#include "flash/update_layout.h"
#include "platform/argv.h"

struct UPDATE_PARAM_S;

// One image type of the path: its bit, remote file name, local file and
// destination slot.
struct UPDATE_SINGLE_IMAGE_S {
    uint32_t ulType;
    const char* pszRemoteName;
    const char* pszLocalFile;
    UPDATE_PART_SLOT_E enSlot;
};

// Attempts of the fetch before the run gives up.
constexpr int UPDATE_SINGLE_FETCH_ATTEMPTS = 3;
// Result when the local image file is not there: the writer never starts.
constexpr int32_t UPDATE_SINGLE_NO_FILE = -1;

// The image type handled for an image mask: the first of uImage, program,
// activex, u-boot, slave u-boot, slave kernel, slave program whose bit is
// set, or null when none is. Pure.
const UPDATE_SINGLE_IMAGE_S* UPDATE_SelectSingleImage(uint32_t ulUpdateType);

// Remote name and local file of one run (two 512-byte buffers). Pure.
void UPDATE_SingleImagePaths(const UPDATE_PARAM_S* pstParam, const UPDATE_SINGLE_IMAGE_S* pstImage,
                             char* pszRemoteName, char* pszLocalFile);

// The fetch command for the transfer type (tftp for 0 and 4, ftpget for 1,
// each through the system's BusyBox, every value one argument, the FTP
// password marked secret); empty for the other types. Pure.
ArgVector UPDATE_SingleImageFetchCmd(const UPDATE_PARAM_S* pstParam, const char* pszRemoteName,
                                     const char* pszLocalFile);

// Fetches the image where needed and writes it. 0 when written; -1 when the
// type is not handled, the fetch failed or the local file is not there (the
// writer is then never started); otherwise the writer's nonzero result.
[[nodiscard]] int32_t UPDATE_SingleImageUpdate(UPDATE_PARAM_S* pstParam);
