#include "board_lines.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace pack {

namespace {

std::vector<std::string> g_vBoardLines;

}  // namespace

void TakeBoardLine(bool /*bConsole*/, const char* pszMessage) {
    g_vBoardLines.emplace_back(pszMessage);
}

// The lines the board logged since the last call, without their line ends.
std::vector<std::string> TakeBoardLines() {
    std::vector<std::string> v;
    for (const std::string& sMsg : g_vBoardLines) {
        size_t ulStart = 0;
        while (ulStart < sMsg.size()) {
            size_t ulEnd = sMsg.find('\n', ulStart);
            if (ulEnd == std::string::npos) ulEnd = sMsg.size();
            std::string sLine = sMsg.substr(ulStart, ulEnd - ulStart);
            if (!sLine.empty() && sLine != "\r") v.push_back(sLine);
            ulStart = ulEnd + 1;
        }
    }
    g_vBoardLines.clear();
    return v;
}

}  // namespace pack
