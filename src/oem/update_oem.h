// Customization archive of a package: unpacking it and handing each known
// file to the device's loading tools, with the device's own serial numbers
// and MAC address kept in the manufacturing information.
#pragma once

#include <stddef.h>

#include <array>
#include <string>
#include <string_view>

#include "entry/update_tmp_names.h"

constexpr const char* UPDATE_MANUINFO_FILE = "/tmp/oem/manuinfo.txt";
constexpr const char* UPDATE_MANUINFO_TMP = "/tmp/oem/manuinfoTmp.txt";
constexpr const char* UPDATE_OEM_CFGINFO = "/tmp/oem/cfginfo.txt";
constexpr const char* UPDATE_LOGO_FILE = "bootlogo_non.gz";
constexpr const char* UPDATE_RES_FILE = "res.zip";

// The manufacturing entries that stay the device's own.
enum UPDATE_MANU_KEY_E {
    UPDATE_MANU_DEVICE_SERIAL = 0,
    UPDATE_MANU_MAC = 1,
    UPDATE_MANU_BOARD_SERIAL = 2,
    UPDATE_MANU_KEY_NUM = 3,
};

constexpr std::array<const char*, UPDATE_MANU_KEY_NUM> g_apszManuKeys = {
    "DEVICE_SERIAL_NUMBER",
    "MAC_ADDRESS",
    "BOARD_SERIAL_NUMBER",
};

// The device's entries for the carried keys, indexed by UPDATE_MANU_KEY_E:
// each the first line of the parameter store that contains the key, line end
// included; empty when the store has none.
struct UPDATE_MANU_DEVICE_S {
    std::array<std::string, UPDATE_MANU_KEY_NUM> astrEntry;
};

// Index of the carried key that a manufacturing line matches, or -1. The key
// of a line is its text before the first colon, leading colons skipped; it
// matches when it begins with the key name.
int UPDATE_ManuKeyOfLine(std::string_view svLine);

// The adapted manufacturing text: every line whose key is carried and which
// the device holds is replaced whole by the device's entry; all other lines
// are kept byte for byte, in order. Lines may be of any length.
std::string UPDATE_AdaptManuText(std::string_view svSource, const UPDATE_MANU_DEVICE_S& stDevice);

// Reads the device's entries from "/proc/nvram" (fixed commands); an entry
// that cannot be read stays empty.
void UPDATE_ReadManuDevice(UPDATE_MANU_DEVICE_S* pstDevice);

// Unpacks the customization archive into "/tmp" and loads its files. 0 when it
// was unpacked (whatever the loaders reported), otherwise the unpack status;
// an archive whose member names would leave "/tmp", or that cannot be listed,
// is refused as an unpack failure (-1) before anything is unpacked.
int UPDATE_LoadCustom(const char* pszZip);

// Adapts pszFile into "/tmp/oem/manuinfoTmp.txt" and loads that copy. 0 when
// the file does not exist; otherwise the adaptation's failure or the loading
// tool's status.
int UPDATE_LoadManuInfo(const char* pszFile);

// Writes pszDst as the adapted copy of pszSrc. 0 or -1.
int UPDATE_AdaptManuInfo(const char* pszSrc, const char* pszDst);

// Loads a configuration file under the section "CfgInfo". 0 when the file
// does not exist, else the loading tool's status.
int UPDATE_LoadCfgInfo(const char* pszFile);

// Moves the boot logo pszName out of "/tmp/oem" into "/tmp" and writes it with
// the flash tool. 0 when absent, else the flash tool's status.
int UPDATE_LoadLogoFile(const char* pszName);

// Packs pszName of "/tmp/oem" into "/tmp/res_compress.tar.gz" and writes that
// with the flash tool. 0 when absent, else the flash tool's status.
int UPDATE_LoadResFile(const char* pszName);
