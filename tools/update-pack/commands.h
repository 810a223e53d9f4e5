// The commands of update-pack, their table (main.cpp) and the one table of
// exit statuses every command ends with.
#pragma once

#include <stdio.h>

namespace pack {

// Exit statuses of every command (the table kStatusText in main.cpp says
// what each means for which command).
constexpr int kStatusOk = 0;
constexpr int kStatusFails = 1;      // the package fails, or the command refuses it
constexpr int kStatusCannotRun = 2;  // command line, or a file not read or written
constexpr int kStatusUnwritten = 3;  // check: a requested row left unwritten
constexpr int kStatusUnsigned = 3;   // verify: not signed
constexpr int kStatusBadSignature = 4;
constexpr int kStatusOtherKey = 5;

// Each command takes its words from argv[0], its own name.
int Create(int argc, char** argv);
int Info(int argc, char** argv);
int Verify(int argc, char** argv);
int Extract(int argc, char** argv);
int Keygen(int argc, char** argv);
int Sign(int argc, char** argv);
int Check(int argc, char** argv);

// "usage: update-pack NAME SYNOPSIS" of one command, to pstOut.
void CommandUsage(const char* pszName, FILE* pstOut);

// The help of one command on standard output: usage, what it does, the
// exit statuses.
void CommandHelp(const char* pszName);

}  // namespace pack
