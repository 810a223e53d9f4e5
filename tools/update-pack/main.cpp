// update-pack: builds, shows, checks and unpacks "Program.bin" packages on a
// host, with the same record definitions and checksum as the update tool.
// The commands and their synopses are the table below; the usage text is
// made from it.
#include <stdio.h>
#include <string.h>

#include "board_lines.h"
#include "commands.h"
#include "entry/update_log.h"
#include "flash/update_layout.h"
#include "output.h"

namespace pack {
namespace {

struct Command {
    const char* pszName;
    const char* pszSynopsis;  // the words after the name, lines indented as shown
    int (*pfnRun)(int argc, char** argv);
};

const Command kCommands[] = {
    {"create",
     "-o OUT --inner V --second V --pub V --compat 'A$B$C'\n"
     "                          --count N [--layout ID] [--raw-crc N]\n"
     "                          --entry POS=FILE[@FLASHOFFSET] ...",
     Create},
    {"info", "[--json] PKG", Info},
    {"verify",
     "[--pubkey NAME.pub] [--json] PKG\n"
     "           (0 good, 1 checksum mismatch, 2 not a package,\n"
     "            3 not signed, 4 bad signature, 5 signed by another key)",
     Verify},
    {"extract", "PKG POS FILE", Extract},
    {"keygen", "NAME   (NAME.key, mode 0600, and NAME.pub)", Keygen},
    {"sign", "--key NAME.key PKG", Sign},
    {"check",
     "[--board TYPE] [--version PUB] [--inner INN]\n"
     "                         [--uboot-rev REV] [--mtd FILE] [--cmdline FILE]\n"
     "                         [--mounts FILE] [--pubkey NAME.pub] [--request WORDS]\n"
     "                         [--json] PKG\n"
     "           (0 every requested row written, 1 refused or the run fails,\n"
     "            2 no package or an unreadable key,\n"
     "            3 the run succeeds with a requested row left unwritten)",
     Check},
};

}  // namespace

int Usage() {
    bool bFirst = true;
    for (const Command& st : kCommands) {
        fprintf(stderr, "%supdate-pack %s %s\n", bFirst ? "usage: " : "       ", st.pszName,
                st.pszSynopsis);
        bFirst = false;
    }
    return 2;
}

}  // namespace pack

int main(int argc, char** argv) {
    // The board's code logs to this program, never to its standard output.
    g_pfnLogSink = pack::TakeBoardLine;
    if (UPDATE_InitPartLayout(&g_pstPartLayout) != 0) return pack::Fail("no partition layout");
    if (argc < 2) return pack::Usage();
    for (const pack::Command& st : pack::kCommands) {
        if (strcmp(argv[1], st.pszName) == 0) return st.pfnRun(argc - 2, argv + 2);
    }
    return pack::Usage();
}
