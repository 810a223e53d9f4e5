// The device's languages: the supported set and the default, read from the
// device capability file and handed to the loading tool as a small
// configuration file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <string>

#include "entry/update_tmp_names.h"

constexpr const char* UPDATE_DEVCAP_FILE = "/var/devcap/devcap.xml";

constexpr uint32_t UPDATE_LANGUAGE_WORDS = 4;  // the set: 128 bits in four words
constexpr uint32_t UPDATE_LANGUAGE_CODES = 128;
constexpr uint8_t UPDATE_LANGUAGE_NONE = 255;  // no default given

struct UPDATE_LANGUAGE_S {
    uint32_t ulLanguage;
    char szName[20];
};
static_assert(sizeof(UPDATE_LANGUAGE_S) == 24, "language row is a code and 20 bytes of text");

using UPDATE_LANGUAGE_TABLE = std::array<UPDATE_LANGUAGE_S, UPDATE_LANGUAGE_CODES>;
extern const UPDATE_LANGUAGE_TABLE g_astLanguage;

// Splits pszText at commas (in place) and stores up to ulMax numbers, field by
// field, into pulWords; each number is a signed decimal held to the 32-bit
// range. Words without a field are left as they are.
void UPDATE_ParseLanguageList(char* pszText, uint32_t ulMax, uint32_t* pulWords);

// 1 when all ulCount words are 0, else 0.
int UPDATE_IsAllZero(const uint32_t* pulWords, uint32_t ulCount);

// 1 when ucCode is in the set, else 0.
int UPDATE_IsLanguageSupported(const uint32_t* pulSet, uint8_t ucCode);

// Text of the first table row with that code; "" when no row has it.
const char* UPDATE_GetLanguageName(uint8_t ucCode);

// Reads the set and the default from the capability file. 0 with both
// filled, -1 otherwise (outputs untouched).
int UPDATE_GetXmlLanguage(uint32_t* pulSet, uint8_t* pucDefault);
int UPDATE_GetXmlLanguageFrom(const char* pszXmlFile, uint32_t* pulSet, uint8_t* pucDefault);

// The configuration file's bytes for a set and a default (CR LF line ends).
std::string UPDATE_FormatLanguageCfg(const uint32_t* pulSet, uint8_t ucDefault);

// Creates or empties pszCfgFile and writes the configuration. 0, or -1 with
// "Failed to open %s.\n" logged; a file that could not be written whole is
// removed.
int UPDATE_WriteLanguageCfg(const char* pszCfgFile, const uint32_t* pulSet, uint8_t ucDefault);

// Reads the capability file, writes "/tmp/cfginfo.txt", loads it under the
// section "CfgInfo" and removes it. 0 when loaded, else the failing step's
// result (every failure logged).
int UPDATE_LoadLanguageCfg();
