// SPDX-License-Identifier: MIT
#include "secretkey.h"

#include <cstdlib>
#include <cstring>
#include <sodium.h>

#include "../keyfile.h"

// Reads a minisign secret key file, unlocks it with a passphrase and signs a manifest's body with
// the result. parse_secret_key() only splits the decoded bytes into fields; open_secret_key()
// derives the scrypt stream, lifts it off the sealed part and hands out the key only when the
// checksum matches. sign_manifest() needs a key opened that way.
enum {
	// Three two-byte names, the salt, two 8-byte limits and the sealed part: 6 + 32 + 16 + 104 =
	// 158 bytes.
	BLOB_SIZE = 6 + SECRET_KEY_SALT_SIZE + 16 + SECRET_KEY_SEALED_SIZE,
};

static uint64_t get_le64(const unsigned char *p)
{
	uint64_t v = 0;

	// Going from the last byte down makes the result independent of the machine's byte order: 00
	// 01 and six zero bytes give 256.
	for (int i = 7; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

enum secret_key_verdict parse_secret_key(const char *text, size_t n,
					 struct secret_key_file *f)
{
	unsigned char blob[BLOB_SIZE];

	if (decode_key_file(text, n, blob, sizeof blob) < 0 || memcmp(blob, "Ed", 2) != 0 ||
	    memcmp(blob + 4, "B2", 2) != 0)
		return SECRET_KEY_NOT_A_KEY;
	memcpy(f->kdf, blob + 2, 2);
	// Tested apart from other unknown derivations, so that the message can say how to make a
	// usable key.
	if (memcmp(f->kdf, "\0\0", 2) == 0)
		return SECRET_KEY_IN_THE_CLEAR;
	if (memcmp(f->kdf, "Sc", 2) != 0)
		return SECRET_KEY_NOT_A_KEY;
	const unsigned char *p = blob + 6;
	memcpy(f->salt, p, SECRET_KEY_SALT_SIZE);
	f->opslimit = get_le64(p + SECRET_KEY_SALT_SIZE);
	f->memlimit = get_le64(p + SECRET_KEY_SALT_SIZE + 8);
	memcpy(f->sealed, p + SECRET_KEY_SALT_SIZE + 16, SECRET_KEY_SEALED_SIZE);
	sodium_memzero(blob, sizeof blob);
	return SECRET_KEY_OK;
}

enum secret_key_verdict open_secret_key(const struct secret_key_file *f,
					const char *passphrase, size_t len,
					struct secret_key *k)
{
	unsigned char stream[SECRET_KEY_SEALED_SIZE], opened[SECRET_KEY_SEALED_SIZE];
	unsigned char check[2 + MANIFEST_KEY_ID_SIZE + SECRET_KEY_SIZE];
	unsigned char sum[SECRET_KEY_CHECKSUM_SIZE];
	enum secret_key_verdict r = SECRET_KEY_OK;

	// A memlimit this machine can't even address can't be met.
	if (f->memlimit > SIZE_MAX ||
	    crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, passphrase, len, f->salt,
					       f->opslimit, (size_t)f->memlimit) != 0)
		return SECRET_KEY_KDF_FAILED;
	// Exclusive-or with the same stream undoes the sealing. A wrong passphrase yields other bytes
	// without any error here; only the checksum shows it.
	for (int i = 0; i < SECRET_KEY_SEALED_SIZE; i++)
		opened[i] = f->sealed[i] ^ stream[i];
	check[0] = 'E';	// the checksum covers the algorithm's name too
	check[1] = 'd';
	memcpy(check + 2, opened, MANIFEST_KEY_ID_SIZE + SECRET_KEY_SIZE);
	crypto_generichash(sum, sizeof sum, check, sizeof check, nullptr, 0);
	// A mismatch sets r instead of returning, so both outcomes reach the wiping below, and k stays
	// untouched.
	if (sodium_memcmp(sum, opened + MANIFEST_KEY_ID_SIZE + SECRET_KEY_SIZE, sizeof sum) != 0)
		r = SECRET_KEY_WRONG_PASSPHRASE;
	else {
		memcpy(k->key_id, opened, MANIFEST_KEY_ID_SIZE);
		memcpy(k->sk, opened + MANIFEST_KEY_ID_SIZE, SECRET_KEY_SIZE);
	}
	sodium_memzero(stream, sizeof stream);
	sodium_memzero(opened, sizeof opened);
	sodium_memzero(check, sizeof check);
	return r;
}

const char *secret_key_verdict_text(enum secret_key_verdict verdict)
{
	switch (verdict) {
	case SECRET_KEY_OK:
		return nullptr;
	case SECRET_KEY_NOT_A_KEY:
		return "not a minisign secret key";
	case SECRET_KEY_IN_THE_CLEAR:
		return "the secret key is not encrypted: make it with a passphrase (minisign -G without -W)";
	case SECRET_KEY_KDF_FAILED:
		return "can't derive the key from the passphrase (out of memory?)";
	case SECRET_KEY_WRONG_PASSPHRASE:
		return "wrong passphrase";
	}
	abort();	// every verdict has its words above
}

void sign_manifest(const struct manifest *m, const struct secret_key *k,
		   struct manifest_signature *s)
{
	s->alg[0] = 'E';
	s->alg[1] = 'd';
	memcpy(s->key_id, k->key_id, MANIFEST_KEY_ID_SIZE);
	// The signature covers the body's bytes alone; the algorithm and key id stand beside it in the
	// slot, unsigned.
	crypto_sign_detached(s->sig, nullptr, m->body, (unsigned long long)m->body_size, k->sk);
}
