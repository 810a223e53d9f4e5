// Files at fixed names in a directory others can write (such as "/tmp"):
// made afresh by this process rather than written through whatever was
// there, and programs found there trusted only where nobody but root could
// have put or changed them.
#pragma once

#include <sys/types.h>

// Removes whatever has the name pszPath (a file, or a symbolic or hard link;
// what a link names is left alone), then creates a new empty regular file
// there, exclusively and without following a link, open for writing with
// mode (less the umask). The descriptor, or -1 with errno set (EEXIST when
// somebody made the name again in between). The file this process runs is
// never replaced under it, as it could not be written (ETXTBSY): a tool
// started from the name does not put another program there.
[[nodiscard]] int PLATFORM_CreateAfresh(const char* pszPath, mode_t mode);

// Opens the regular file at pszPath for writing in place, creating it
// exclusively with mode (less the umask) when it is missing, for a status
// file whose readers keep it open or lock it. Nothing at the name can block
// the caller or be written through: the name is opened without following a
// symbolic link and without blocking, and checked before anything is
// written; a FIFO, a device or a directory is refused at once, and so is a
// file with another name as well (a hard link somebody planted to a file
// elsewhere). A regular file of another owner is replaced by a new one of
// this process (PLATFORM_CreateAfresh). iFlags are added to O_WRONLY;
// O_TRUNC must not be among them: the caller truncates the descriptor it
// got. The descriptor, or -1 with errno set (ELOOP for a link, EMLINK for a
// second name, EINVAL for anything but a regular file, ENXIO or EISDIR as
// the open reports a FIFO without a reader or a directory).
[[nodiscard]] int PLATFORM_OpenOwnFile(const char* pszPath, int iFlags, mode_t mode);

// Copies the file pszFrom into pszTo, made afresh as PLATFORM_CreateAfresh
// does. 0, or the errno value of the step that failed (a partial pszTo is
// removed).
[[nodiscard]] int PLATFORM_CopyAfresh(const char* pszFrom, const char* pszTo, mode_t mode);

// True when pszPath (absolute) names a regular file that root may run and
// that nobody but root can change or replace: the file, every symbolic link
// on the way to it and every directory on its resolved path belong to root,
// and neither the file nor any of those directories is writable by group or
// others, except a directory with the sticky bit (as "/tmp" has), whose
// entries only their owner can remove or rename.
[[nodiscard]] bool PLATFORM_IsRootOnlyProgram(const char* pszPath);

// True when pszPath (absolute) names a directory whose entries nobody but
// root can add, remove or rename, reached only through symbolic links and
// directories of that kind, as PLATFORM_IsRootOnlyProgram walks them: what
// is found there by name stays what it was.
[[nodiscard]] bool PLATFORM_IsRootOnlyDirectory(const char* pszPath);

// True when pszPath itself (not a symbolic link to it) is the file this
// process runs.
[[nodiscard]] bool PLATFORM_IsRunningExecutable(const char* pszPath);
