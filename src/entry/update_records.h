// The request records every subsystem reads: the update request built from
// the command line, the request of one installation pass, their enums and
// buffer sizes, and the fixed paths several subsystems share. No project
// include: any module may include this one without pulling in the command
// line or the run flow.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/update_tmp_names.h"

struct UPDATE_FILE_S;  // one entry of a package's sub-image table

enum UPDATE_TRANS_TYPE_E : uint16_t {
    UPDATE_TRANS_TFTP = 0,
    UPDATE_TRANS_FTP = 1,
    UPDATE_TRANS_NONE = 2,  // no option sets it: no server, nothing fetched
    UPDATE_TRANS_LOCAL = 3,
    UPDATE_TRANS_TFTP_OTHER = 4,  // no option sets it: fetched like TFTP
    UPDATE_TRANS_CLOUD = 5,
};

// 1 for the transfer types whose package is fetched by a BusyBox tool from a
// server into "/tmp" (TFTP, FTP and type 4).
constexpr bool UPDATE_IsToolFetch(uint16_t usTransType) {
    return usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP ||
           usTransType == UPDATE_TRANS_TFTP_OTHER;
}

enum UPDATE_QUERY_E : uint16_t {
    UPDATE_QUERY_INNER_VERSION = 0,
    UPDATE_QUERY_VERSION = 20,
    UPDATE_QUERY_HELP = 30,
};

// Bit of usUpdateType that marks a first-level request (one that may hand
// the installation over to the package's own update tool).
constexpr uint16_t UPDATE_FIRST_LEVEL_BIT = 0x40;

// Size of the package name and path buffers.
constexpr size_t UPDATE_PACKAGE_PATH_SIZE = 512;
// Size of the extra-words buffer that the option parser fills.
constexpr size_t UPDATE_EXTRA_WORDS_SIZE = 512;

// The package's name (where it lies when fetched or relocated, and the other
// fixed names in "/tmp": entry/update_tmp_names.h).
constexpr const char* UPDATE_PACK_NAME = "Program.bin";
// The device's BusyBox: the fetch tools and the shell work are its applets.
constexpr const char* UPDATE_BUSYBOX_PATH = "/bin/busybox";
// Mode of the files the tool makes in "/tmp" to run or hand on (its own
// copies, a package's tool, the customization archive): root's to change.
constexpr unsigned int UPDATE_MADE_FILE_MODE = 0755;

struct UPDATE_PARAM_S {
    uint16_t usUpdateType;  // image mask, bit n = image type n; bit 6 first-level
    uint16_t usQueryType;   // UPDATE_QUERY_E, used when usUpdateType is 0
    uint16_t usTransType;   // UPDATE_TRANS_TYPE_E
    uint16_t usForceFlag;
    uint16_t usRebootFlag;
    uint16_t usDebugFlag;  // single-image mode
    uint16_t usPathFlag;   // szPath holds the package directory
    uint16_t usCheckFlag;  // check only, write nothing
    uint16_t usFixFlag;
    uint16_t usFixValue;
    char szRemote[32];
    char szUser[32];
    char szPassword[32];
    char szPath[UPDATE_PACKAGE_PATH_SIZE];
    char szCloudUrl[256];
};
static_assert(offsetof(UPDATE_PARAM_S, szRemote) == 20, "ten 16-bit fields before the texts");
static_assert(offsetof(UPDATE_PARAM_S, szPath) == 116, "path after server, user, password");
static_assert(sizeof(UPDATE_PARAM_S) == 884, "request record is 884 bytes");

struct UPDATE_TYPE_REQ_S {
    UPDATE_PARAM_S* pstParam;
    uint32_t ulType;               // image mask of this pass
    const char* pszTypeName;       // "All.bin" or a sub-image name
    const char* pszBinFile;        // local path of the package
    UPDATE_FILE_S* pstFileStruct;  // the package's sub-image table
    uint32_t ulFileCount;          // its number of entries; a position past it is absent
    uint32_t ulCrc;                // payload checksum of the version head
};

// Results of the decision, the installation and the run. Every other value
// is the result of a callee (an exit status, say) passed up unchanged; the
// process exits with the result modulo 256.
enum UPDATE_RESULT_E : int32_t {
    UPDATE_OK = 0,
    UPDATE_ERR = -1,            // a general failure
    UPDATE_ERR_NOT_NEWER = -2,  // package not newer, or the version file unreadable
    UPDATE_ERR_BOARD = -3,      // board type not on the compatibility list
    UPDATE_ERR_BAD_CRC = -4,    // payload does not match the head's checksum
    UPDATE_ERR_STALL = -5,      // progress stalled
};
