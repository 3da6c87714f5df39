// SPDX-License-Identifier: MIT
#include "signature.h"

#include <cstring>
#include <sodium.h>

#include "keyfile.h"

// Decodes a public key file and judges a manifest's signature slots against such keys.
// check_signatures pairs slots with keys by id and leaves the Ed25519 check to signature_verifies,
// which compares the id again because it can be called on its own.
int parse_public_key(const char *text, size_t n, struct public_key *k)
{
	unsigned char blob[MANIFEST_ALG_SIZE + MANIFEST_KEY_ID_SIZE + PUBLIC_KEY_SIZE];

	if (decode_key_file(text, n, blob, sizeof blob) < 0 ||
	    memcmp(blob, "Ed", MANIFEST_ALG_SIZE) != 0)
		return -1;
	memcpy(k->key_id, blob + MANIFEST_ALG_SIZE, MANIFEST_KEY_ID_SIZE);
	memcpy(k->pk, blob + MANIFEST_ALG_SIZE + MANIFEST_KEY_ID_SIZE, PUBLIC_KEY_SIZE);
	return 0;
}

bool signature_verifies(const struct manifest *m, int slot, const struct public_key *k)
{
	const struct manifest_signature *s = &m->sig[slot];

	return memcmp(s->alg, "Ed", MANIFEST_ALG_SIZE) == 0 &&
	       memcmp(s->key_id, k->key_id, MANIFEST_KEY_ID_SIZE) == 0 &&
	       crypto_sign_verify_detached(s->sig, m->body, (unsigned long long)m->body_size,
						  k->pk) == 0;
}

// One valid signature by a known key is enough: an image signed with
// the old key and the new one installs on devices that hold either.
enum signature_verdict check_signatures(const struct manifest *m,
					const struct public_key *keys, int nr, int *slot)
{
	int bad = -1;

	*slot = 0;
	if (m->nr_signatures == 0)
		return SIGNATURE_NONE;
	for (int i = 0; i < m->nr_signatures; i++)
		for (int j = 0; j < nr; j++) {
			// Key ids need not be unique: after a failed check the search goes on to other keys
			// with this id.
			if (memcmp(m->sig[i].key_id, keys[j].key_id, MANIFEST_KEY_ID_SIZE) != 0)
				continue;
			if (signature_verifies(m, i, &keys[j])) {
				*slot = i;
				return SIGNATURE_OK;
			}
			// The first failure is kept, but a later valid slot still wins: slots 0 and 2 failing
			// give slot 0.
			if (bad < 0)
				bad = i;
		}
	if (bad < 0)
		return SIGNATURE_UNKNOWN_KEY;
	*slot = bad;
	return SIGNATURE_BAD;
}
