// SPDX-License-Identifier: MIT
#include "signature.h"

#include <cstring>
#include <sodium.h>

static const char comment_prefix[] = "untrusted comment: ";

// The line that starts at text and its length without the line end; at
// the end of text *next is n.
static size_t line_at(const char *text, size_t n, size_t at, size_t *next)
{
	const char *nl = (const char *)memchr(text + at, '\n', n - at);
	size_t end = nl ? (size_t)(nl - text) : n;

	*next = nl ? end + 1 : n;
	if (end > at && text[end - 1] == '\r')
		end--;
	return end - at;
}

int parse_public_key(const char *text, size_t n, struct public_key *k)
{
	unsigned char blob[MANIFEST_ALG_SIZE + MANIFEST_KEY_ID_SIZE + PUBLIC_KEY_SIZE];
	size_t second, rest, bin_len;
	const size_t prefix = sizeof comment_prefix - 1;
	const char *end;

	size_t first = line_at(text, n, 0, &second);
	if (first < prefix || memcmp(text, comment_prefix, prefix) != 0 || second == n)
		return -1;
	size_t len = line_at(text, n, second, &rest);
	if (rest != n)	// a key file is those two lines
		return -1;
	if (sodium_base642bin(blob, sizeof blob, text + second, len, nullptr, &bin_len, &end,
			      sodium_base64_VARIANT_ORIGINAL) != 0 ||
	    end != text + second + len || bin_len != sizeof blob ||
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
			if (memcmp(m->sig[i].key_id, keys[j].key_id, MANIFEST_KEY_ID_SIZE) != 0)
				continue;
			if (signature_verifies(m, i, &keys[j])) {
				*slot = i;
				return SIGNATURE_OK;
			}
			if (bad < 0)
				bad = i;
		}
	if (bad < 0)
		return SIGNATURE_UNKNOWN_KEY;
	*slot = bad;
	return SIGNATURE_BAD;
}
