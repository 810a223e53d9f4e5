// Calls one function of the update library by name, for scenarios that need
// a function the command line cannot reach on its own.
//
//   devprobe countpid NAME     prints FUNC_CountPid(NAME)
#include <stdio.h>
#include <string.h>

#include "entry/update_cmd.h"

int main(int argc, char* argv[]) {
    if (argc == 3 && strcmp(argv[1], "countpid") == 0) {
        printf("%d\n", FUNC_CountPid(argv[2]));
        return 0;
    }
    fprintf(stderr, "usage: devprobe countpid NAME\n");
    return 2;
}
