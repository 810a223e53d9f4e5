// The fixed names the tool touches in "/tmp", which every local user can
// write: one table of them, with what the tool does at each and why the name
// cannot move into the run's private directory, and the helpers through
// which every access to them goes. A name that only the tool itself reads
// back belongs in the private directory instead, not in this table.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The run's private directory: what only the tool itself reads back by name
// lives there, made on first use with mkdtemp (root's, mode 0700) and
// removed with everything in it, through its descriptor, when the process
// that made it ends.
constexpr const char* UPDATE_WORK_DIR_TEMPLATE = "/tmp/update-work.XXXXXX";

// The path of the run's private directory, made when it is missing; nullptr
// after logging the system's error when it cannot be made.
const char* UPDATE_WorkDir();

// pszName (a bare file name) in the run's private directory, into pszOut.
// 0, or -1 when the directory cannot be made or the path does not fit.
int UPDATE_WorkPath(const char* pszName, char* pszOut, size_t ulSize);

// Removes the run's private directory now (the run's end), with all in it.
void UPDATE_EndWorkDir();

// Names in the run's private directory.
constexpr const char* UPDATE_PS_RESULT_NAME = "psResult";     // the process count's output
constexpr const char* UPDATE_CUSTOM_ZIP_NAME = "custom.zip";  // the customization archive

// The fixed names (one home for each path).
constexpr const char* UPDATE_PACK_TMP_PATH = "/tmp/Program.bin";
constexpr const char* UPDATE_TOOL_PATH = "/tmp/busybox";
constexpr const char* UPDATE_MEMUPDATE_PATH = "/tmp/memupdate";
constexpr const char* UPDATE_SELF_TOOL = "/tmp/update";
constexpr const char* UPDATE_RATE_PATH = "/tmp/update_rate.log";
constexpr const char* UPDATE_DOWNLOAD_STAT_PATH = "/tmp/download_stat.log";
constexpr const char* UPDATE_REBOOT_HELPER_PATH = "/tmp/reboot";
constexpr const char* UPDATE_LANGUAGE_CFG_FILE = "/tmp/cfginfo.txt";
constexpr const char* UPDATE_OEM_DIR = "/tmp/oem";
constexpr const char* UPDATE_LOGO_TMP_PATH = "/tmp/bootlogo_non.gz";
constexpr const char* UPDATE_RES_ARCHIVE_PATH = "/tmp/res_compress.tar.gz";
// Where the single-image mode fetches each image.
constexpr const char* UPDATE_SINGLE_UIMAGE_PATH = "/tmp/uImage";
constexpr const char* UPDATE_SINGLE_PROGRAM_PATH = "/tmp/program.img";
constexpr const char* UPDATE_SINGLE_ACTIVEX_PATH = "/tmp/activex.img";
constexpr const char* UPDATE_SINGLE_UBOOT_PATH = "/tmp/u-boot.bin";
constexpr const char* UPDATE_SINGLE_SLAVE_UBOOT_PATH = "/tmp/u-boot_slave.bin";
constexpr const char* UPDATE_SINGLE_SLAVE_KERNEL_PATH = "/tmp/uImage_slave";
constexpr const char* UPDATE_SINGLE_SLAVE_PROGRAM_PATH = "/tmp/program_slave.img";

// One row for each name.
enum UPDATE_TMP_NAME_E {
    UPDATE_TMP_PACKAGE,
    UPDATE_TMP_TOOL,
    UPDATE_TMP_MEMUPDATE,
    UPDATE_TMP_SELF_TOOL,
    UPDATE_TMP_RATE,
    UPDATE_TMP_DOWNLOAD_STAT,
    UPDATE_TMP_REBOOT_HELPER,
    UPDATE_TMP_LANGUAGE_CFG,
    UPDATE_TMP_OEM_DIR,
    UPDATE_TMP_LOGO,
    UPDATE_TMP_RES_ARCHIVE,
    UPDATE_TMP_SINGLE_UIMAGE,
    UPDATE_TMP_SINGLE_PROGRAM,
    UPDATE_TMP_SINGLE_ACTIVEX,
    UPDATE_TMP_SINGLE_UBOOT,
    UPDATE_TMP_SINGLE_SLAVE_UBOOT,
    UPDATE_TMP_SINGLE_SLAVE_KERNEL,
    UPDATE_TMP_SINGLE_SLAVE_PROGRAM,
    UPDATE_TMP_NAME_COUNT
};

// What the tool may do at a name (bits of UPDATE_TMP_NAME_S::uUses).
constexpr unsigned UPDATE_TMP_CREATE = 1u << 0;   // makes it afresh
constexpr unsigned UPDATE_TMP_REWRITE = 1u << 1;  // rewrites it in place
constexpr unsigned UPDATE_TMP_READ = 1u << 2;     // reads what it finds
constexpr unsigned UPDATE_TMP_RUN = 1u << 3;      // runs it as a program
constexpr unsigned UPDATE_TMP_REMOVE = 1u << 4;   // removes it

struct UPDATE_TMP_NAME_S {
    UPDATE_TMP_NAME_E enName;
    const char* pszPath;
    unsigned uUses;
    const char* pszWhy;  // who else depends on the name
    // Made only whole: written in the run's private directory first, then
    // put at the name in one step (UPDATE_TmpPlace), so that nothing runs a
    // part of it and a failed copy leaves what was there.
    bool bStaged;
};

// The whole table, in the order of UPDATE_TMP_NAME_E; *pulCount rows.
const UPDATE_TMP_NAME_S* UPDATE_TmpNames(size_t* pulCount);

// The row of enName.
const UPDATE_TMP_NAME_S& UPDATE_TmpName(UPDATE_TMP_NAME_E enName);

// The words of uUses, comma-separated in the order create, rewrite, read,
// run, remove ("create,remove").
const char* UPDATE_TmpUsesText(unsigned uUses, char* pszBuf, size_t ulSize);

// The doors. Each refuses (-1, errno EPERM) a use its row does not list.

// Makes the name afresh (whatever had it removed, what a link names left
// alone), exclusively and without following a link. The descriptor for
// writing, or -1 with errno set (EPERM for a staged name).
[[nodiscard]] int UPDATE_TmpCreate(UPDATE_TMP_NAME_E enName, mode_t mode);

// The door for a target that a caller gets as a path (a fetch's local
// file, an unpacked sub-image): a fixed name is made as UPDATE_TmpCreate
// makes it; a name in the run's private directory, or outside "/tmp", is
// made afresh the same way; any other name directly in "/tmp" is refused
// (-1, errno EPERM): it belongs in the table or in the private directory.
[[nodiscard]] int UPDATE_TmpCreateAt(const char* pszPath, mode_t mode);

// Copies pszFrom into the name, made as UPDATE_TmpCreate makes it (a staged
// name: copied into the private directory, then placed). 0, or the errno
// value of the step that failed (a partial copy is removed).
[[nodiscard]] int UPDATE_TmpCopyAfresh(UPDATE_TMP_NAME_E enName, const char* pszFrom, mode_t mode);

// Where a staged name is written first: its name in the run's private
// directory, into pszOut. 0, or -1 (errno EPERM for a name not staged).
int UPDATE_TmpStagePath(UPDATE_TMP_NAME_E enName, char* pszOut, size_t ulSize);

// Puts the staged file pszStaged at the name in one step (a rename, which
// replaces a file or link there and never follows it; a directory there
// fails). Never the program this process runs (ETXTBSY). 0, or -1 with
// errno set (the staged file is removed).
int UPDATE_TmpPlace(UPDATE_TMP_NAME_E enName, const char* pszStaged);

// Moves pszFrom (a file of a directory only root can change, on the same
// file system) to the name in one step, as "mv FROM /tmp/" does: a file or
// link at the name is replaced, never followed; a directory there fails.
// 0, or -1 with errno set.
int UPDATE_TmpMoveInto(UPDATE_TMP_NAME_E enName, const char* pszFrom);

// Makes the directory at the name when it is missing (mode, less the
// umask), as "mkdir -p" does. 0 when the name then holds a directory of
// root's that nobody else can write, reached through no link; else -1 with
// errno set (EPERM for another user's directory or a link).
int UPDATE_TmpMakeDir(UPDATE_TMP_NAME_E enName, mode_t mode);

// The row of pszPath, or nullptr when it is no fixed name.
const UPDATE_TMP_NAME_S* UPDATE_TmpFind(const char* pszPath);

// Opens the name for writing in place (created with mode when missing) for
// a status file whose readers keep it open: a symbolic link, a file with a
// second name, a FIFO, a device or a directory is refused at once, without
// blocking; a regular file of another owner is made afresh as root's.
// iFlags are added to O_WRONLY (O_TRUNC is not allowed: the caller truncates
// what it got). The descriptor, or -1 with errno set.
[[nodiscard]] int UPDATE_TmpRewrite(UPDATE_TMP_NAME_E enName, int iFlags, mode_t mode);

// Opens what is at the name for reading, without following a link and
// without blocking: only a regular file. The descriptor, or -1 with errno.
[[nodiscard]] int UPDATE_TmpOpenRead(UPDATE_TMP_NAME_E enName);

// True when what is at the name may be taken as handed in: a regular file
// of root's with one name that nobody else can write. Anything else found
// there is removed (so that it is fetched afresh); false then.
[[nodiscard]] bool UPDATE_TmpTakeHandedIn(UPDATE_TMP_NAME_E enName);

// True when the name itself (not a link to it) is the program this process
// runs.
[[nodiscard]] bool UPDATE_TmpIsRunning(UPDATE_TMP_NAME_E enName);

// Makes the name afresh as a symbolic link to pszTarget (whatever had the
// name removed first; a link is created exclusively). 0, or -1 with errno.
[[nodiscard]] int UPDATE_TmpLinkAfresh(UPDATE_TMP_NAME_E enName, const char* pszTarget);

// True when the name may be run: a program nobody but root can change.
[[nodiscard]] bool UPDATE_TmpMayRun(UPDATE_TMP_NAME_E enName);

// Removes whatever has the name as "rm -rf" would, but never following a
// link or walking what another user could have built there
// (PLATFORM_RemoveFixedName: another user's directory is set aside). 0 when
// the name is free, or -1 with errno set.
int UPDATE_TmpRemove(UPDATE_TMP_NAME_E enName);

// The same for a path: a fixed name as UPDATE_TmpRemove removes it; a name
// further down (in "/tmp/oem", in the run's private directory) or outside
// "/tmp" the same way; any other name directly in "/tmp" is refused (-1,
// errno EPERM).
int UPDATE_TmpRemoveAt(const char* pszPath);
