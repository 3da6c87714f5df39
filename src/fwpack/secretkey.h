// SPDX-License-Identifier: MIT
// minisign's secret key files, and the signature of a manifest's body
// with one. The file: "untrusted comment: ..." and a line of base64 of
// "Ed", the key derivation "Sc" (scrypt; "\0\0" for a key stored in the
// clear, which is refused), the checksum "B2" (BLAKE2b-256), a 32-byte
// salt, scrypt's opslimit and memlimit (64-bit little-endian), then the
// key id, the 64-byte Ed25519 secret key and the checksum of "Ed", key id
// and secret key, 104 bytes exclusive-ored with scrypt's output for the
// passphrase. Everything cryptographic comes from libsodium.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../manifest.h"

constexpr int SECRET_KEY_SIZE = 64;
constexpr int SECRET_KEY_SALT_SIZE = 32;
constexpr int SECRET_KEY_CHECKSUM_SIZE = 32;
constexpr int SECRET_KEY_SEALED_SIZE = MANIFEST_KEY_ID_SIZE + SECRET_KEY_SIZE +
				       SECRET_KEY_CHECKSUM_SIZE;
// The longest passphrase taken, as minisign's.
constexpr int PASSPHRASE_MAX = 1024;

struct secret_key_file {
	unsigned char kdf[2];
	unsigned char salt[SECRET_KEY_SALT_SIZE];
	uint64_t opslimit;
	uint64_t memlimit;
	unsigned char sealed[SECRET_KEY_SEALED_SIZE];
};

struct secret_key {
	unsigned char key_id[MANIFEST_KEY_ID_SIZE];
	unsigned char sk[SECRET_KEY_SIZE];
};

enum secret_key_verdict {
	SECRET_KEY_OK,
	SECRET_KEY_NOT_A_KEY,		// no minisign Ed25519 secret key
	SECRET_KEY_IN_THE_CLEAR,	// not encrypted with a passphrase
	SECRET_KEY_KDF_FAILED,		// scrypt could not run (memory, limits)
	SECRET_KEY_WRONG_PASSPHRASE,	// the checksum does not match
};

// Parses a secret key file's n bytes (../keyfile.h: more than
// KEY_FILE_MAX are none).
enum secret_key_verdict parse_secret_key(const char *text, size_t n,
					 struct secret_key_file *f);

// Decrypts the key with the passphrase's len bytes and checks it.
enum secret_key_verdict open_secret_key(const struct secret_key_file *f,
					const char *passphrase, size_t len,
					struct secret_key *k);

// The words for a verdict other than SECRET_KEY_OK.
const char *secret_key_verdict_text(enum secret_key_verdict verdict);

// Signs m's body with k into slot s.
void sign_manifest(const struct manifest *m, const struct secret_key *k,
		   struct manifest_signature *s);
