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

// True when the tool checks signatures.
bool UPDATE_SignRequired();

// One read of the package: with bCheckCrc its payload checksum must equal
// ulHeadCrc ("update check crc failed.\n" otherwise), and in a tool with keys
// its signature must verify. 0, or -4 after logging why.
[[nodiscard]] int UPDATE_CheckPackage(uint32_t ulHeadCrc, const char* pszBinFile, bool bCheckCrc);
