// The update command line: the request record it fills, the version
// report, the server address check and the package names. The records
// themselves live in entry/update_records.h, the words of a handed-over
// request in entry/update_words.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/update_records.h"
#include "entry/update_words.h"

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

// How a command line parsed, beyond what the record holds.
enum class UPDATE_PARSE_E {
    OK,           // every word was an option, a value or a FILE word
    EXTRA_WORDS,  // the record is filled; pszExtra holds the other words
    REFUSED,      // count check failed or an option lacks its value: defaults only
};
struct UPDATE_PARSE_S {
    UPDATE_PARSE_E enResult;
    bool bLoop;  // -loop is one of the options (a handed-over request)
};

// UPDATE_ParseArgs, telling the three outcomes apart and whether the
// command line holds -loop (also when it was refused).
UPDATE_PARSE_S UPDATE_ParseCommandLine(int32_t argc, char* argv[], UPDATE_PARAM_S* pstParam,
                                       char* pszExtra);

// True when -loop is one of the command line's options, walking the words
// as UPDATE_ParseArgs does: the value of an option ("-u -loop") is none.
bool UPDATE_HasLoopOption(int32_t argc, char* argv[]);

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
[[nodiscard]] int32_t UPDATE_CheckIpAddr(const char* pszAddr);
// 0 when the transfer type needs no server or szRemote is a valid address.
int32_t UPDATE_CheckRemote(const UPDATE_PARAM_S* pstParam);

// Fills two UPDATE_PACKAGE_PATH_SIZE buffers: the name under which the
// package is fetched and the path at which it is read on the device.
void UPDATE_MakePackagePath(const UPDATE_PARAM_S* pstParam, char* pszRemoteName,
                            char* pszLocalPath);

// The fix hook: no effect.
int32_t UPDATE_Fix(uint8_t ucValue);
