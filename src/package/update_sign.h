// Ed25519ph signatures over a package, through libsodium's multi-part
// interface: one read of the package feeds the payload checksum and the
// hash of the signed bytes together, so checking a signature costs no second
// pass and memory stays flat in the package size.
//
// The signed bytes are the whole file: the front region with the signature
// block's 72 bytes taken as zeros (the front region is not under the payload
// checksum, and the versions, board list and table must be covered),
// followed by the payload.
//
// Only builds that check signatures link this (and libsodium): the package
// tool always, the update tool only when keys are built in.
#pragma once

#include <sodium.h>
#include <stdint.h>

#include "package/update_sign_block.h"

// The public keys built into a tool with signing keys (generated from the
// .pub files of the build setting).
struct UPDATE_SIGN_PUBKEY_S {
    uint8_t aucKey[UPDATE_SIGN_PUBLIC_KEY_LEN];
};
extern const UPDATE_SIGN_PUBKEY_S g_astSignKeys[];
extern const uint32_t g_ulSignKeyNum;

// Readies libsodium; 0, or -1 when it cannot run.
int UPDATE_SignInit();

// The key id of a public key: the first bytes of its SHA-512.
void UPDATE_SignKeyId(const uint8_t* pucPublicKey, uint8_t (&aucKeyId)[UPDATE_SIGN_KEY_ID_LEN]);

// A new key pair from the system's random source. 0 or -1.
int UPDATE_SignKeyPair(uint8_t (&aucPublic)[UPDATE_SIGN_PUBLIC_KEY_LEN],
                       uint8_t (&aucSecret)[UPDATE_SIGN_SECRET_KEY_LEN]);

// What one read of a package gives.
struct UPDATE_SIGN_PASS_S {
    uint32_t ulCrc = 0;        // payload checksum, as UPDATE_CountFileCrc computes it
    uint32_t ulFileCount = 0;  // the table's count (0 when the file ends before it)
    UPDATE_SIGN_STATE_E enState = UPDATE_SIGN_NONE;
    UPDATE_SIGN_BLOCK_S stBlock{};         // valid for UPDATE_SIGN_PRESENT
    crypto_sign_ed25519ph_state stHash{};  // the signed bytes, ready for the final step
};

// Reads the package open on fd once, from its start to its end. 0, or -1
// when it cannot be read (the console line of the checksum's read error) or
// libsodium cannot run. Moves the descriptor's position.
int UPDATE_SignDigest(int fd, UPDATE_SIGN_PASS_S* pstPass);

// UPDATE_SignDigest that also writes every byte it reads to fdCopy, from
// the buffer the checksum and the hash took it from: the copy holds exactly
// the bytes the pass describes, whatever the source does meanwhile. -1 as
// above, or after "write new file fail" when the copy cannot be written.
int UPDATE_SignDigestCopy(int fd, int fdCopy, UPDATE_SIGN_PASS_S* pstPass);

// 0 when aucSignature is the signature of the digested bytes by the key.
// Leaves the pass as it was, so that it can be tried with other keys.
int UPDATE_SignVerify(const UPDATE_SIGN_PASS_S& stPass,
                      const uint8_t (&aucSignature)[UPDATE_SIGN_SIGNATURE_LEN],
                      const uint8_t* pucPublicKey);

// The signature of the digested bytes by the secret key. 0 or -1.
int UPDATE_SignCreate(const UPDATE_SIGN_PASS_S& stPass, const uint8_t* pucSecretKey,
                      uint8_t (&aucSignature)[UPDATE_SIGN_SIGNATURE_LEN]);
