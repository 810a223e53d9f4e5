// Command runners, the daemon stop, the temporary-file clean-up and the
// process count.
#pragma once

#include <initializer_list>

#include "platform/process.h"

// Set once the device's application daemons were stopped in this process.
extern bool g_bDaemonsStopped;

// Runs pszCmd through the shell. 0 on status 0; -1 when the shell cannot run
// or the command died from a signal; otherwise the exit status (1 to 255).
int UPDATE_RunShell(const char* pszCmd);

// Runs ppszArgv[0] with exactly ppszArgv, no shell, no PATH search, and waits.
// Returns the exit status (0 to 255), -1 when killed by a signal or the wait
// failed, the negative vfork result when no child could be made. A program
// that cannot be started shows up as status 1.
int UPDATE_RunProgram(char* const ppszArgv[]);

// As UPDATE_RunProgram, with the child's standard output and error sent to
// files (Part of the device tool contract: tftp and ftpget append their
// standard error to the update log).
int UPDATE_RunProgramIo(char* const ppszArgv[], const PLATFORM_SPAWN_IO_S* pstIo);

void UPDATE_StopDaemons();

// Removes each fixed name in "/tmp" where the commands "rm -rf" and "rm -f"
// did, through PLATFORM_RemoveFixedName: never walking a tree by name, nor
// one another user built (it is set aside). 0, or 1 (the status rm ends
// with) when one of them stays.
int UPDATE_RemoveFixedNames(std::initializer_list<const char*> names);

// UPDATE_CleanTemp removes "/tmp/Program.bin" and "/tmp/psResult";
// UPDATE_CleanAll those and then "/tmp/update_rate.log", with the result of
// that last removal.
int UPDATE_CleanTemp();
int UPDATE_CleanAll();

// Number of running processes named pszName, or -1 on failure.
int FUNC_CountPid(const char* pszName);
