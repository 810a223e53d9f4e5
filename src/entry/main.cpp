/*
 * Runs the updater and turns its result into the exit status.
 */
#include "entry/update_flow.h"
#include "entry/update_main.h"

int main(int argc, char* argv[]) {
    return UPDATE_ExitStatus(UPDATE_Main(argc, argv));
}
