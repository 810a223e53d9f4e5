// The commands of update-pack, their table's row (the table is main.cpp's)
// and the exit statuses every command ends with.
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

// One command of the table in main.cpp: the usage text and each command's
// help are made from its rows.
struct Command {
    const char* pszName;
    const char* pszSynopsis;  // the words after the name; '\n' starts an indented line
    const char* pszAbout;
    int (*pfnRun)(const Command& stCommand, int argc, char** argv);  // argv[0]: the name
};

// The one table of exit statuses (the manual page and docs/package-tool.md
// carry the same rows).
extern const char* const kStatusText;

int Create(const Command& stCommand, int argc, char** argv);
int Info(const Command& stCommand, int argc, char** argv);
int Verify(const Command& stCommand, int argc, char** argv);
int Extract(const Command& stCommand, int argc, char** argv);
int Keygen(const Command& stCommand, int argc, char** argv);
int Sign(const Command& stCommand, int argc, char** argv);
int Check(const Command& stCommand, int argc, char** argv);

// "LEAD" + "update-pack NAME SYNOPSIS" to pstOut.
void PrintSynopsis(FILE* pstOut, const char* pszLead, const Command& stCommand);

// The help of one command on standard output: usage, what it does, the
// exit statuses.
void CommandHelp(const Command& stCommand);

}  // namespace pack
