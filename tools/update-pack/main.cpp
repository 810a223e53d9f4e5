// update-pack: builds, shows, checks and unpacks "Program.bin" packages on a
// host, with the same record definitions and checksum as the update tool.
// The commands are the table below; the usage text and each command's help
// are made from it.
#include <stdio.h>
#include <string.h>

#include "board_lines.h"
#include "commands.h"
#include "entry/update_log.h"
#include "entry/update_usage.h"
#include "flash/update_layout.h"
#include "output.h"

namespace pack {
namespace {

// Each row holds the name, the synopsis, the help text and the function to run. Run finds the
// function through FindCommand and Usage walks the same rows in order, so a new row is both
// callable and listed without a change elsewhere.
const Command kCommands[] = {
    {"create",
     "-o OUT --inner V --second V --pub V --compat 'A$B$C' --count N\n"
     "[--layout ID] [--raw-crc N] --entry POS=FILE[@FLASHOFFSET] ...",
     "writes a package: the head, the compatibility list, a table of N entries\n"
     "and the files given, back to back from offset 4096",
     Create},
    {"info", "[--json] PKG",
     "shows the head, the compatibility list, every entry with what its\n"
     "position holds on the board, the file's size, the checksums and the\n"
     "signature",
     Info},
    {"verify", "[--pubkey NAME.pub] [--json] PKG",
     "compares the stated and the computed checksum; with --pubkey checks the\n"
     "signature",
     Verify},
    {"extract", "PKG POS FILE",
     "copies the entry at position POS into FILE (mode 0644), or to standard\n"
     "output for \"-\"",
     Extract},
    {"keygen", "NAME", "writes a key pair: NAME.key (secret, mode 0600) and NAME.pub", Keygen},
    {"sign", "--key NAME.key PKG", "signs the package with the secret key", Sign},
    {"check",
     "[--board TYPE] [--version PUB] [--inner INN] [--uboot-rev REV]\n"
     "[--mtd FILE] [--cmdline FILE] [--mounts FILE] [--pubkey NAME.pub]\n"
     "[--request WORDS] [--json] PKG",
     "tells what the board's update tool of this version would do with the\n"
     "package on a board with the facts given",
     Check},
};

// The name must match exactly, with no abbreviations. The pointer goes into the static table and
// stays valid; an unknown name gives nullptr.
const Command* FindCommand(const char* pszName) {
    for (const Command& st : kCommands) {
        if (strcmp(pszName, st.pszName) == 0) return &st;
    }
    return nullptr;
}

// The whole usage text: every synopsis and the exit statuses.
int Usage(FILE* pstOut, int iStatus) {
    // The first synopsis follows "usage: " and later ones seven blanks, which keeps them in one
    // column.
    bool bFirst = true;
    for (const Command& st : kCommands) {
        PrintSynopsis(pstOut, bFirst ? "usage: " : "       ", st);
        bFirst = false;
    }
    fprintf(pstOut, "       update-pack help [COMMAND] | --help | --version\n\n%s", kStatusText);
    return iStatus;
}

// update-pack help [COMMAND]
int Help(int argc, char** argv) {
    // Run has dropped the program name, so argc counts the word help itself: 1 is a bare "help", 2
    // has one command after it.
    if (argc == 1) return Usage(stdout, kStatusOk);
    if (argc == 2 && FindCommand(argv[1])) {
        CommandHelp(*FindCommand(argv[1]));
        return kStatusOk;
    }
    // Reached with two words when the command is unknown, and with three or more in every case.
    fprintf(stderr, "update-pack help: %s\n",
            argc == 2 ? "no such command" : "takes one command at most");
    return Usage(stderr, kStatusCannotRun);
}

// The built-in words are tested before the table, so a row named "help" would never be run. They
// count only as the first word; a --help after a command name is left to that command.
int Run(int argc, char** argv) {
    if (argc < 2) return Usage(stderr, kStatusCannotRun);
    const char* pszWord = argv[1];
    if (strcmp(pszWord, "--help") == 0 || strcmp(pszWord, "-h") == 0) {
        return Usage(stdout, kStatusOk);
    }
    if (strcmp(pszWord, "--version") == 0) {
        printf("update-pack %s\n", UPDATE_TOOL_VERSION);
        return kStatusOk;
    }
    if (strcmp(pszWord, "help") == 0) return Help(argc - 1, argv + 1);
    const Command* pstCommand = FindCommand(pszWord);
    if (!pstCommand) {
        fprintf(stderr, "update-pack: no command %s\n", pszWord);
        return Usage(stderr, kStatusCannotRun);
    }
    // Shifted by one so that argv[0] is the command's name, as ParseWords expects: "update-pack
    // info a.bin" arrives with argc 3 and is passed on as argc 2, "info" and "a.bin".
    return pstCommand->pfnRun(*pstCommand, argc - 1, argv + 1);
}

}  // namespace

}  // namespace pack

int main(int argc, char** argv) {
    // The board's code logs to this program, never to its standard output.
    g_pfnLogSink = pack::TakeBoardLine;
    // The layout is set up before any command runs, and after the log sink, so lines logged during
    // the setup already go to the sink.
    if (UPDATE_InitPartLayout(&g_pstPartLayout) != 0) {
        return pack::CannotRun("no partition layout");
    }
    // The flush comes after the command, as buffered text may fail to be written only then: a
    // command that ended with 0 still exits with 2 on a full disk.
    return pack::EndOutput(pack::Run(argc, argv));
}
