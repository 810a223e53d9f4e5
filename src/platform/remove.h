// Removal that never follows: a tree is taken apart through directory
// descriptors (openat/unlinkat, O_NOFOLLOW | O_DIRECTORY), so a directory
// that somebody swaps for a symbolic link during the walk cannot send it
// into another directory, and a mount point inside the tree is never
// entered. Used for every name the tool removes in a directory that other
// users can write (such as "/tmp").
#pragma once

// Removes the entry pszName of the directory iDirFd: anything but a
// directory is unlinked (a symbolic or hard link itself, never what it
// names; a FIFO or device without opening it); a directory is emptied
// through descriptors, each of its subdirectories the same way, and then
// removed. No directory on another file system than iDirFd's is entered or
// removed. 0 when nothing has the name any more (also when nothing had
// it), otherwise the errno value of what stayed (EXDEV for a mount point,
// ENOTEMPTY when entries kept coming back, ENAMETOOLONG for a tree deeper
// than the walk goes).
[[nodiscard]] int PLATFORM_RemoveTreeAt(int iDirFd, const char* pszName);

// Removes whatever has the fixed name pszPath (absolute, in a directory
// nobody but root can change, such as the sticky "/tmp"), as "rm -rf" would
// but never walking what another user could have built there: a directory
// that is not root's, or that others may write, is set aside, renamed to a
// fresh name beside it ("<name>.aside.XXXXXX", its content untouched and
// still its owner's); a directory of root's that nobody else can write is
// removed with PLATFORM_RemoveTreeAt; anything else is unlinked. 0 when
// the name is free (also when it was), otherwise the errno value (EPERM
// when the directory of the name is not root's alone; nothing is removed).
[[nodiscard]] int PLATFORM_RemoveFixedName(const char* pszPath);
