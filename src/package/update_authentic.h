// Whether a package may be used: its payload checksum and, in a tool built
// with signing keys, its signature.
//
// Without keys (the default) the tool behaves as the package format alone
// says: the checksum is the only test, and a signature block is never read.
// With keys built in, every package must carry a valid signature of one of
// them, on every path and whatever -f says (-f skips the version and
// checksum tests, never this one): an unsigned package, one signed by an
// unknown key and one whose signature does not verify are refused like a
// checksum failure, before anything is written, extracted or run.
//
// The two forms live in update_authentic.cpp (linked by default) and
// update_authentic_keyed.cpp (linked, with libsodium and the key table, into
// tools built with keys only, where its definitions take the place of the
// default ones).
#pragma once

#include <stdint.h>

// The line of a payload whose checksum is not the one its head states.
constexpr const char* UPDATE_CRC_FAILED_MSG = "update check crc failed.\n";

class UPDATE_Snapshot;

// True when the tool checks signatures.
bool UPDATE_SignRequired();

// One read of the package: with bCheckCrc its payload checksum must equal
// ulHeadCrc ("update check crc failed.\n" otherwise), and in a tool with keys
// its signature must verify. 0, or -4 after logging why.
[[nodiscard]] int UPDATE_CheckPackage(uint32_t ulHeadCrc, const char* pszBinFile, bool bCheckCrc);

// Takes the package at pszBinFile as the run's snapshot and checks it, in
// one read: in a tool with keys, its signature must verify (-4 after the
// message otherwise, with pszBinFile as its name), and the snapshot's path
// is the only one any later step may read; its payload checksum is kept for
// the head's test, made once the head may be parsed. A package from
// pszBinFile that bDownloaded marks as fetched into "/tmp" is moved into the
// snapshot's directory and used there when only root can change it, copied
// otherwise; a package that lies private already (the snapshot of the tool
// that handed over, UPDATE_IsPrivatePackage) is read where it is; any other
// is copied. -1 when the package cannot be opened (after "Get version
// failed") or the snapshot cannot be made. In a tool without keys the
// snapshot is pszBinFile itself and nothing is read: 0.
[[nodiscard]] int UPDATE_TakeSnapshot(const char* pszBinFile, bool bDownloaded,
                                      UPDATE_Snapshot* pstSnap);
