// SPDX-License-Identifier: MIT
/*
 * sha: the SHA-256 of COUNT updates of the same 64 KiB, as fwinstall
 * feeds its component to it (static, for each ARM architecture; see
 * count-insns). The bytes are made once, so two runs with different
 * counts differ only by the hashing of the extra pieces.
 *
 *   sha openssl|sodium COUNT
 *
 * openssl: fwinstall's own unit (src/sha256.cpp, OpenSSL's libcrypto);
 * sodium: libsodium's crypto_hash_sha256_*, which fwinstall used before.
 * Prints the digest in hex.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sodium.h>

#include "sha256.h"

enum { PIECE = 65536 };
static unsigned char piece[PIECE];

int main(int argc, char **argv)
{
	if (argc != 3 || (strcmp(argv[1], "openssl") != 0 && strcmp(argv[1], "sodium") != 0)) {
		fprintf(stderr, "usage: sha openssl|sodium COUNT\n");
		return 2;
	}
	long count = strtol(argv[2], nullptr, 10);
	unsigned x = 2463534242u;
	for (unsigned char &c : piece) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		c = (unsigned char)(x >> 24);
	}
	unsigned char out[32];
	if (argv[1][0] == 'o') {
		struct sha256 s;
		sha256_init(&s);
		for (long i = 0; i < count; i++)
			sha256_update(&s, piece, PIECE);
		sha256_final(&s, out);
	} else {
		crypto_hash_sha256_state s;
		crypto_hash_sha256_init(&s);
		for (long i = 0; i < count; i++)
			crypto_hash_sha256_update(&s, piece, PIECE);
		crypto_hash_sha256_final(&s, out);
	}
	for (unsigned char c : out)
		printf("%02x", c);
	printf("\n");
	return 0;
}
