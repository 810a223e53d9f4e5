// The board's log lines, taken by this program: nothing of the log facility
// reaches standard output. A command quotes them as report data, or shows
// them on standard error when it fails.
#pragma once

#include <string>
#include <vector>

namespace pack {

void TakeBoardLine(bool bConsole, const char* pszMessage);

// The lines the board logged since the last call, without their line ends.
std::vector<std::string> TakeBoardLines();

void ShowBoardLinesOnError();

}  // namespace pack
