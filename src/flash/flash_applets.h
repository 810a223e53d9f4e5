// The two flash applets of the multi-call program. Each takes the argument
// vector that starts at its own name and returns the process exit status.
#pragma once

int FLASHCP_Main(int argc, char* argv[]);
int FLASH_EraseAllMain(int argc, char* argv[]);
