/*
 * Lets text of unknown encoding go into JSON without losing bytes. SetText stores the text and,
 * when IsUtf8 refuses it, a hexadecimal copy beside it; PrintJson then replaces the bad bytes on
 * output.
 */
#include "json_out.h"

#include <stdio.h>

#include <string>
#include <string_view>

namespace pack {

namespace {

// The length of the UTF-8 sequence at the start of sv, or 0 when it is none.
size_t SequenceLength(std::string_view sv) {
    // Needs at least one byte in sv; IsUtf8 calls it only while some are left.
    const unsigned char c = static_cast<unsigned char>(sv[0]);
    size_t ulLen = 0;
    uint32_t ulCode = 0;
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        ulLen = 2;
        ulCode = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        ulLen = 3;
        ulCode = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        ulLen = 4;
        ulCode = c & 0x07;
    } else {
        return 0;
    }
    if (sv.size() < ulLen) return 0;
    for (size_t i = 1; i < ulLen; ++i) {
        const unsigned char cc = static_cast<unsigned char>(sv[i]);
        if ((cc & 0xc0) != 0x80) return 0;
        // Each following byte adds six bits: e2 82 ac gives 0x2, 0x82, then 0x20ac.
        ulCode = (ulCode << 6) | (cc & 0x3f);
    }
    static const uint32_t aulLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses longer forms than needed, as e0 80 80, which decodes to 0 although three bytes start
    // at 0x800.
    if (ulCode < aulLeast[ulLen] || ulCode > 0x10ffff) return 0;
    if (ulCode >= 0xd800 && ulCode <= 0xdfff) return 0;
    return ulLen;
}

}  // namespace

bool IsUtf8(std::string_view sv) {
    // Empty text counts as valid. Each round removes at least one byte, so the loop ends.
    while (!sv.empty()) {
        const size_t ulLen = SequenceLength(sv);
        if (ulLen == 0) return false;
        sv.remove_prefix(ulLen);
    }
    return true;
}

std::string HexBytes(std::string_view sv) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : sv) {
        s += kDigits[c >> 4];
        s += kDigits[c & 0xf];
    }
    return s;
}

void SetText(Json* pstObject, const std::string& sKey, std::string_view sv) {
    (*pstObject)[sKey] = std::string(sv);
    if (!IsUtf8(sv)) (*pstObject)[sKey + "_hex"] = HexBytes(sv);
}

Json TextOrNull(const std::string& s) {
    return s.empty() ? Json(nullptr) : Json(s);
}

// The replace handler matters: the library's default throws on invalid UTF-8. Indent -1 keeps the
// object on one line.
void PrintJson(const Json& stObject) {
    // Bytes that are not UTF-8 become U+FFFD; valid text passes unchanged.
    const std::string s = stObject.dump(-1, ' ', false, Json::error_handler_t::replace);
    printf("%s\n", s.c_str());
}

}  // namespace pack
