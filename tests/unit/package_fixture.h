// Small packages for the tests: a front region with a version head and a
// sub-image table laid out for the default layout, and the payload behind.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "package/update_pack.h"
#include "test_files.h"

namespace pkgfix {

inline std::string ReadAll(const char* pszPath) {
    return ReadFile(pszPath);
}

inline void WriteAll(const char* pszPath, const std::string& s, mode_t mode = 0644) {
    FILE* f = fopen(pszPath, "wb");
    ASSERT_NE(f, nullptr) << pszPath;
    ASSERT_EQ(fwrite(s.data(), 1, s.size(), f), s.size());
    fclose(f);
    chmod(pszPath, mode);
}

inline bool Exists(const char* pszPath) {
    struct stat st {};
    return lstat(pszPath, &st) == 0;
}

// Entry positions of the default layout.
constexpr uint32_t POS_KERNEL = 3;
constexpr uint32_t POS_PROGRAM = 4;
constexpr uint32_t POS_ACTIVEX = 5;
constexpr uint32_t POS_TOOL = 8;
constexpr uint32_t POS_CUSTOM = 10;

struct Package {
    std::vector<std::pair<uint32_t, std::string>> vEntries;  // position, bytes
    const char* pszHeadCrc = nullptr;  // head checksum text; null: the payload's own
    std::string sHeadPrefix = "1.2.3$S$B1234P05$";
    std::string sCompat = "NVR-X";
    uint32_t ulCount = 11;  // entries listed in the table

    std::string Build() const {
        UPDATE_PACK_FRONT_S stFront;
        memset(&stFront, 0, sizeof(stFront));
        stFront.stHead.ulFileCount = ulCount;
        std::string sPayload;
        for (const auto& e : vEntries) {
            UPDATE_FILE_S& stFile = stFront.astFile[e.first];
            snprintf(stFile.szFileName, sizeof(stFile.szFileName), "entry%u",
                     static_cast<unsigned>(e.first));
            stFile.ulFileLength = static_cast<uint32_t>(e.second.size());
            stFile.ulFileOffset =
                UPDATE_PACK_PAYLOAD_OFFSET + static_cast<uint32_t>(sPayload.size());
            sPayload += e.second;
        }
        uint32_t ulCrc = UPDATE_PackCrcUpdate(reinterpret_cast<const uint8_t*>(sPayload.data()),
                                              static_cast<uint32_t>(sPayload.size()), 0xFFFFFFFFu);
        std::string sHead = sHeadPrefix + (pszHeadCrc ? pszHeadCrc : std::to_string(ulCrc));
        memcpy(stFront.stHead.szHead, sHead.data(), sHead.size());
        memcpy(stFront.stHead.szCompatList, sCompat.data(), sCompat.size());
        return std::string(reinterpret_cast<const char*>(&stFront), sizeof(stFront)) + sPayload;
    }
};

}  // namespace pkgfix
