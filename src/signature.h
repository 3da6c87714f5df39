// SPDX-License-Identifier: MIT
// Signatures over the manifest's body, and the public keys that check
// them: minisign's public key files ("untrusted comment: ..." and a line
// of base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key).
// The Ed25519 check comes from libsodium.
#pragma once

#include <cstddef>

#include "manifest.h"

constexpr int PUBLIC_KEY_SIZE = 32;

struct public_key {
	unsigned char key_id[MANIFEST_KEY_ID_SIZE];
	unsigned char pk[PUBLIC_KEY_SIZE];
};

// Parses a public key file's n bytes (keyfile.h: more than KEY_FILE_MAX
// are none): 0, or -1 when they are no minisign Ed25519 public key.
int parse_public_key(const char *text, size_t n, struct public_key *k);

// What an image's signatures are worth against the device's keys.
enum signature_verdict {
	SIGNATURE_OK,		// a slot verifies with a key of the same id
	SIGNATURE_NONE,		// the manifest carries no signature
	SIGNATURE_UNKNOWN_KEY,	// no slot's key id is one of the keys'
	SIGNATURE_BAD,		// a slot of a known key id does not verify
};

// Checks m's signatures against nr keys. *slot is the slot that verified
// (SIGNATURE_OK), the first of a known key that did not (SIGNATURE_BAD),
// or the first slot (SIGNATURE_UNKNOWN_KEY).
enum signature_verdict check_signatures(const struct manifest *m,
					const struct public_key *keys, int nr, int *slot);

// Whether one slot is a valid Ed25519 signature of m's body by key k.
bool signature_verifies(const struct manifest *m, int slot, const struct public_key *k);
