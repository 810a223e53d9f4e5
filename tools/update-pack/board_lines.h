// The board's log lines, taken by this program: nothing of the log facility
// reaches standard output. check quotes them as report data, where they
// explain its verdict; the other commands give reasons of their own.
#pragma once

#include <string>
#include <vector>

namespace pack {

void TakeBoardLine(bool bConsole, const char* pszMessage);

// The lines the board logged since the last call, without their line ends.
std::vector<std::string> TakeBoardLines();

}  // namespace pack
