// The unit tests' pause between fetch attempts (pause_counter.cpp, linked
// ahead of the library's): it waits for nothing and counts the seconds it
// was asked for, in this process.
#pragma once

unsigned int PausedSeconds();
