// The update command line: the request record it fills, the per-pass
// request derived from it, the version report, the server address check,
// the package names, and the words that hand a request over to another copy
// of the tool.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct UPDATE_FILE_S;  // one entry of a package's sub-image table

enum UPDATE_TRANS_TYPE_E : uint16_t {
    UPDATE_TRANS_TFTP = 0,
    UPDATE_TRANS_FTP = 1,
    UPDATE_TRANS_LOCAL = 3,
    UPDATE_TRANS_CLOUD = 5,
};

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

struct UPDATE_PARAM_S {
    uint16_t usUpdateType;  // image mask, bit n = image type n; bit 6 first-level
    uint16_t usQueryType;   // UPDATE_QUERY_E, used when usUpdateType is 0
    uint16_t usTransType;   // UPDATE_TRANS_TYPE_E (2 and 4 also occur)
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
    char szPath[512];
    char szCloudUrl[256];
};

struct UPDATE_TYPE_REQ_S {
    UPDATE_PARAM_S* pstParam;
    uint32_t ulType;               // image mask of this pass
    const char* pszTypeName;       // "All.bin" or a sub-image name
    const char* pszBinFile;        // local path of the package
    UPDATE_FILE_S* pstFileStruct;  // the package's sub-image table
    uint32_t ulFileCount;          // its number of entries; a position past it is absent
    uint32_t ulCrc;                // payload checksum of the version head
};

// The build's default FTP password, and the one in force: the environment
// variable UPDATE_FTP_PASSWORD, when set and not empty, overrides the build's.
const char* UPDATE_BuildFtpPassword();
const char* UPDATE_DefaultFtpPassword();

// True when argv[iPos] is the value the parser takes for a password option
// (-p, -password), walking the words as UPDATE_ParseArgs does: in "-u -p -p
// X" the first "-p" is the user and X the password.
bool UPDATE_IsPasswordArg(int32_t argc, char* argv[], int32_t iPos);

// Fills the record (cleared by the caller) from the command line; words that
// are no options go to the 512-byte pszExtra, each followed by a space.
// Returns 0, or -1 when the argument count check failed, an option lacks its
// value, or an extra word was collected.
int32_t UPDATE_ParseArgs(int32_t argc, char* argv[], UPDATE_PARAM_S* pstParam, char* pszExtra);

// Prints the version report for UPDATE_QUERY_INNER_VERSION or
// UPDATE_QUERY_VERSION to the console.
void UPDATE_ShowVersion(uint32_t usQueryType);

// What the version report shows, gathered from the device probes.
struct UPDATE_VERSION_INFO_S {
    char szPubVer[128];
    char szNewVer[128];
    char szInnVer[128];
    char szBuildDate[11];
    char szBuildTime[9];
    char szBoardType[128];
    char szUbootRev[128];
};
void UPDATE_GatherVersionInfo(UPDATE_VERSION_INFO_S* pstInfo);
void UPDATE_PrintVersionInfo(uint32_t usQueryType, const UPDATE_VERSION_INFO_S* pstInfo);

// 0 when pszAddr has the dotted IPv4 form (four groups of 1 to 3 digits).
int32_t UPDATE_CheckIpAddr(const char* pszAddr);
// 0 when the transfer type needs no server or szRemote is a valid address.
int32_t UPDATE_CheckRemote(const UPDATE_PARAM_S* pstParam);

// Fills two UPDATE_PACKAGE_PATH_SIZE buffers: the name under which the
// package is fetched and the path at which it is read on the device.
void UPDATE_MakePackagePath(const UPDATE_PARAM_S* pstParam, char* pszRemoteName,
                            char* pszLocalPath);

// The fix hook: no effect.
int32_t UPDATE_Fix(uint8_t ucValue);

// Append command-line words to the text in pszOut (ulOutSize bytes), cutting
// what does not fit. The array forms take the size from the buffer.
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
