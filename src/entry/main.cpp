#include "entry/update_main.h"

int main(int argc, char* argv[]) {
    return UPDATE_Main(argc, argv);
}
