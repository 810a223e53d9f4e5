// JSON text for build pipelines: one object on standard output, through
// nlohmann::json (keys in the order set).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

using Json = nlohmann::ordered_json;

// Whether sv is valid UTF-8 (no overlong form, no surrogate, at most U+10FFFF).
bool IsUtf8(std::string_view sv);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string HexBytes(std::string_view sv);

// (*pstObject)[sKey] = the text. Texts from a package need not be UTF-8:
// each byte that is not is given as U+FFFD, and sKey + "_hex" beside it
// holds the exact bytes.
void SetText(Json* pstObject, const std::string& sKey, std::string_view sv);

// A string, or null for an empty text.
Json TextOrNull(const std::string& s);

// The object as one line on standard output.
void PrintJson(const Json& stObject);

}  // namespace pack
