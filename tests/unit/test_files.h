// Whole-file helpers for tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// A path that cannot be opened gives an empty string, the same result as an empty file.
inline std::string ReadFile(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& sPath, const std::string& sText) {
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
}
