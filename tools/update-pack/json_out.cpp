#include "json_out.h"

#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

namespace pack {

std::string JsonString(std::string_view sv) {
    std::string s = "\"";
    for (unsigned char c : sv) {
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    // Bytes outside printable ASCII (names need not be text).
                    char szEsc[8];
                    snprintf(szEsc, sizeof(szEsc), "\\u%04x", c);
                    s += szEsc;
                } else {
                    s += static_cast<char>(c);
                }
        }
    }
    return s + "\"";
}

std::string JsonArray(const std::vector<std::string>& vValues) {
    std::string s = "[";
    for (size_t i = 0; i < vValues.size(); ++i) s += (i ? "," : "") + vValues[i];
    return s + "]";
}

std::string JsonStrings(const std::vector<std::string>& vTexts) {
    std::vector<std::string> v;
    for (const std::string& s : vTexts) v.push_back(JsonString(s));
    return JsonArray(v);
}

}  // namespace pack
