// The usage text: printed by the process entry without arguments, by the
// run flow for a help request, and by the command line when a server is
// missing. It belongs to none of them.
#pragma once

constexpr const char* UPDATE_TOOL_VERSION = "v2.01";

// Prints the usage text to the console; the slave lines only where the
// current layout has slave images.
void UPDATE_Usage();
