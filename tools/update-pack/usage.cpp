/*
 * Prints the help text of the commands. CommandHelp writes the synopsis, the description and the
 * shared exit status table to stdout, while PrintSynopsis can write to another stream with a lead
 * of the caller's choice.
 */
#include <stdio.h>

#include "commands.h"

namespace pack {

namespace {

// pszText with every line after the first indented by iIndent blanks.
void PrintIndented(FILE* pstOut, const char* pszText, int iIndent) {
    for (const char* psz = pszText; *psz; ++psz) {
        fputc(*psz, pstOut);
        // The blanks follow every newline, even a final one, so text should not end in a newline.
        if (*psz == '\n') fprintf(pstOut, "%*s", iIndent, "");
    }
    fputc('\n', pstOut);
}

}  // namespace

// Shared by all commands, so it must stay in step with the statuses they return.
const char* const kStatusText =
    "exit status:\n"
    "  0  done; verify: checksum (and signature) good; check: every requested\n"
    "     row would be written\n"
    "  1  the package fails: verify: checksum mismatch; check: the board would\n"
    "     refuse the package or fail the run; info: the table or an entry runs\n"
    "     past the end of the file; extract: no such entry, or not whole in the\n"
    "     file; create, sign: a value or a package the command refuses\n"
    "  2  the command cannot run: a command line it does not take, a file it\n"
    "     cannot read or write (with the system's reason), an input that is no\n"
    "     package or key, an output that is one of the inputs\n"
    "  3  verify: not signed; check: the run would succeed with a requested\n"
    "     row left unwritten\n"
    "  4  verify: the signature does not hold\n"
    "  5  verify: signed by another key\n";

void PrintSynopsis(FILE* pstOut, const char* pszLead, const Command& stCommand) {
    // fprintf returns the number of characters written, which becomes the indent: "usage:
    // update-pack sign " gives 24, so later synopsis lines start under the first.
    const int iIndent = fprintf(pstOut, "%supdate-pack %s ", pszLead, stCommand.pszName);
    PrintIndented(pstOut, stCommand.pszSynopsis, iIndent);
}

void CommandHelp(const Command& stCommand) {
    PrintSynopsis(stdout, "usage: ", stCommand);
    printf("\n%s: ", stCommand.pszName);
    PrintIndented(stdout, stCommand.pszAbout, 0);
    printf("\n%s", kStatusText);
}

}  // namespace pack
